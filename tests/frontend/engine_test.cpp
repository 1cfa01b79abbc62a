// Tests of the prepared mesh (engine.h) against brute force: every simplex
// solved by the host's own "mldivide" for locate, every vertex measured for
// nearest, on meshes the module's walk gets wrong (holes, walls, far-apart
// parts, jittered non-Delaunay grids) and on degenerate ones (flat and
// repeated simplices, simplices piled on one another), in 1 to 4 dimensions.
#include "engine/engine.h"
#include "support.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>

namespace halbrin_test {
namespace {

using halbrin::engine::Engine;

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

Mesh disconnected() {
    return mesh({{0, 0}, {1, 0}, {0, 1}, {-100, -100}, {100, -100}, {0, 100}}, {{1, 2, 3}, {4, 5, 6}});
}

// A path of n unit segments in 1-D, numbered from the right.
Mesh segments(int32_t n) {
    Mesh m;
    m.dim = 1;
    m.points = zeros(1, n + 1);
    m.simplices = zeros(n, 2);
    for (int32_t v = 0; v <= n; ++v) m.points.data[sz(v)] = v;
    for (int32_t s = 0; s < n; ++s) {
        m.simplices.data[sz(s)] = n - s;
        m.simplices.data[sz(n + s)] = n - s + 1;
    }
    return m;
}

// The unit 4-cube's corners cut into the 24 simplices of its coordinate
// orders (Kuhn's triangulation), with a jittered centre-free layout.
Mesh kuhnCube4() {
    Mesh m;
    m.dim = 4;
    m.points = zeros(4, 16);
    for (int32_t v = 0; v < 16; ++v)
        for (int32_t k = 0; k < 4; ++k) m.points.data[sz(v * 4 + k)] = (v >> k) & 1;
    std::vector<std::vector<int32_t>> rows;
    int32_t order[4] = {0, 1, 2, 3};
    do {
        std::vector<int32_t> row{1};
        int32_t at = 0;
        for (const int32_t k : order) row.push_back((at |= 1 << k) + 1);
        rows.push_back(row);
    } while (std::next_permutation(order, order + 4));
    m.simplices = zeros(static_cast<int32_t>(rows.size()), 5);
    for (size_t s = 0; s < rows.size(); ++s)
        for (size_t c = 0; c < 5; ++c) m.simplices.data[c * rows.size() + s] = rows[s][c];
    return m;
}

// Every simplex of m repeated `times` times, then a flat one (three vertices
// on a line) at the end.
Mesh piledAndFlat(const Mesh& m, int32_t times) {
    Mesh out = m;
    const int32_t n = m.numSimplices(), width = m.dim + 1;
    out.simplices = zeros(n * times + 1, width);
    const int32_t rows = n * times + 1;
    for (int32_t t = 0; t < times; ++t)
        for (int32_t s = 0; s < n; ++s)
            for (int32_t c = 0; c < width; ++c) out.simplices.data[sz(c * rows + t * n + s)] = m.simplices.at(s, c);
    // Vertices 1, 2 and 3 of a square grid lie on its bottom row.
    for (int32_t c = 0; c < width; ++c) out.simplices.data[sz(c * rows + rows - 1)] = c + 1;
    return out;
}

// m moved by offset and scaled along its last axis: far from the origin the
// module's system is badly conditioned, and flattened its simplices are
// slivers; the exact search must still agree with the solve everywhere.
Mesh movedAndFlattened(Mesh m, double offset, double flatten) {
    for (int32_t v = 0; v < m.numPoints(); ++v) {
        for (int32_t k = 0; k < m.dim; ++k) m.points.data[sz(v * m.dim + k)] += offset;
        m.points.data[sz(v * m.dim + m.dim - 1)] *= flatten;
    }
    return m;
}

struct Case {
    const char* name;
    std::function<Mesh()> make;
    double low, high;  // queries drawn from this box in every coordinate
};

const Case kMeshes[] = {
    {"square grid with a wall",
     [] {
         const Mesh g = squareGrid(16, 16, 0.2, 7);
         return keepSimplices(g, [&](int32_t s) {
             const auto c = centroid(g, s);
             return !(c[0] > 7 && c[0] < 9 && c[1] < 14);
         });
     },
     -1, 17},
    {"cube grid with a wall",
     [] {
         const Mesh g = cubeGrid(6, 0.1, 11);
         return keepSimplices(g, [&](int32_t s) {
             const auto c = centroid(g, s);
             return !(c[0] > 2 && c[0] < 4 && c[1] < 5);
         });
     },
     -0.5, 6.5},
    {"disconnected triangles", disconnected, -110, 110},
    {"jittered square grid (not Delaunay)", [] { return squareGrid(12, 9, 0.45, 5); }, -0.5, 12.5},
    {"piled and flat simplices", [] { return piledAndFlat(squareGrid(5, 5, 0.0, 1), 40); }, -0.5, 5.5},
    {"segments in 1-D", [] { return segments(50); }, -2, 53},
    {"square grid far from the origin", [] { return movedAndFlattened(squareGrid(8, 8, 0.3, 2), 1e7, 1.0); }, 1e7 - 1,
     1e7 + 9},
    {"cube grid of slivers", [] { return movedAndFlattened(cubeGrid(4, 0.2, 3), 0.0, 1e-5); }, -0.5, 4.5},
    {"Kuhn's 4-cube", kuhnCube4, -0.2, 1.2},
};

// Queries of the box, plus each mesh's vertices and edge midpoints (on faces
// shared by several simplices), and non-finite ones.
Dense queriesFor(const Mesh& m, const Case& c) {
    const Dense random = randomQueries(m.dim, 300, c.low, c.high, 3);
    std::vector<double> all(random.data.begin(), random.data.end());
    for (int32_t s = 0; s < std::min(m.numSimplices(), 60); ++s) {
        const int32_t a = static_cast<int32_t>(m.simplices.at(s, 0)) - 1;
        const int32_t b = static_cast<int32_t>(m.simplices.at(s, 1)) - 1;
        for (int32_t k = 0; k < m.dim; ++k) all.push_back(m.points.at(k, a));
        for (int32_t k = 0; k < m.dim; ++k) all.push_back(0.5 * (m.points.at(k, a) + m.points.at(k, b)));
    }
    for (const double odd : {kNaN, kInf, -kInf})
        for (int32_t k = 0; k < m.dim; ++k) all.push_back(k == 0 ? odd : 0.5);
    Dense q = zeros(m.dim, static_cast<int32_t>(all.size() / sz(m.dim)));
    q.data = all;
    return q;
}

// Without coordinates asked for, the same simplices: the affine map that
// takes a query clearly inside without a solve agrees with the solve. So do
// lists that do not say which halves of a cell a simplex may hold.
TEST(Engine, LocateGivesTheLowestHoldingSimplexWithTheSolversBits) {
    for (const Case& c : kMeshes) {
        const Mesh m = c.make();
        const Dense queries = queriesFor(m, c);
        const Engine engine(viewOf(m));
        const size_t n = sz(m.dim) + 1;
        std::vector<int64_t> simplex(sz(queries.cols)), alone(sz(queries.cols));
        std::vector<double> coords(sz(queries.cols) * n);
        engine.locate(viewOf(queries), simplex.data(), coords.data());
        engine.locate(viewOf(queries), alone.data(), nullptr);
        EXPECT_EQ(alone, simplex) << c.name;
        const Engine whole(viewOf(m), {true, false, false});
        whole.locate(viewOf(queries), alone.data(), nullptr);
        EXPECT_EQ(alone, simplex) << c.name << ", whole cells";
        int64_t inside = 0;
        for (int32_t q = 0; q < queries.cols; ++q) {
            const std::string where = std::string(c.name) + ", query " + std::to_string(q);
            std::vector<double> lambda;
            const int32_t s = lowestHolding(m, queries, q, lambda);
            ASSERT_EQ(simplex[sz(q)], s) << where;
            for (size_t j = 0; j < n; ++j) {
                const double got = coords[sz(q) * n + j];
                EXPECT_TRUE(s < 0 ? std::isnan(got) : sameBits(got, lambda[j])) << where;
            }
            inside += s >= 0;
        }
        EXPECT_GT(inside, 0) << c.name;
    }
}

TEST(Engine, NearestIsTheNearestNamedVertexLowestAmongEquals) {
    for (const Case& c : kMeshes) {
        const Mesh m = c.make();
        const Dense queries = queriesFor(m, c);
        const Engine engine(viewOf(m));
        std::vector<int64_t> vertex(sz(queries.cols));
        std::vector<double> dist(sz(queries.cols));
        engine.nearest(viewOf(queries), vertex.data(), dist.data());
        for (int32_t q = 0; q < queries.cols; ++q) {
            const std::string where = std::string(c.name) + ", query " + std::to_string(q);
            const double* x = queries.data.data() + sz(q) * sz(m.dim);
            if (!std::all_of(x, x + m.dim, [](double v) { return std::isfinite(v); })) {
                EXPECT_EQ(vertex[sz(q)], -1) << where;
                EXPECT_TRUE(std::isnan(dist[sz(q)])) << where;
                continue;
            }
            const NearestVertex want = bruteNearest(m, queries, q);
            EXPECT_EQ(vertex[sz(q)], want.vertex) << where;
            EXPECT_TRUE(sameBits(dist[sz(q)], want.squaredDistance)) << where;
        }
    }
}

// Equidistant vertices: the square's four corners from its centre, and a
// lattice of queries on a lattice of vertices, where every tie must go to the
// lowest-numbered vertex.
TEST(Engine, NearestTiesGoToTheLowestNumberedVertex) {
    const Mesh m = mesh({{2, 2}, {0, 2}, {2, 0}, {0, 0}}, {{4, 3, 1}, {4, 1, 2}});
    const Dense queries = fromColumns({{1, 1}, {1, 0}, {0, 1}, {3, 1}});
    const Engine engine(viewOf(m));
    std::vector<int64_t> vertex(4);
    engine.nearest(viewOf(queries), vertex.data(), nullptr);
    EXPECT_EQ(vertex, (std::vector<int64_t>{0, 2, 1, 0}));
}

// The answers of each query depend on it alone: any cut of the batch, any
// order, any number of threads.
TEST(Engine, AnswersDoNotDependOnBatchOrderOrThreads) {
    const Mesh m = squareGrid(40, 40, 0.3, 9);
    const Dense queries = randomQueries(2, 70000, -1, 41, 4);
    const Engine engine(viewOf(m));
    const auto count = sz(queries.cols);
    std::vector<int64_t> base(count);
    std::vector<double> baseCoords(count * 3);
    engine.locate(viewOf(queries), base.data(), baseCoords.data());

    for (int threads : {1, 2, 3, 8}) {
        std::vector<int64_t> simplex(count);
        std::vector<double> coords(count * 3);
        engine.locate(viewOf(queries), simplex.data(), coords.data(), threads);
        EXPECT_EQ(simplex, base) << threads << " threads";
        EXPECT_TRUE(sameBits(coords, baseCoords)) << threads << " threads";
    }
    // Prepared on several threads, or with the cells alone: the same answers.
    for (const int threads : {2, 8}) {
        const Engine parallel(viewOf(m), {true, false}, threads);
        std::vector<int64_t> simplex(count);
        std::vector<double> coords(count * 3);
        parallel.locate(viewOf(queries), simplex.data(), coords.data());
        EXPECT_EQ(simplex, base) << "prepared on " << threads << " threads";
        EXPECT_TRUE(sameBits(coords, baseCoords)) << "prepared on " << threads << " threads";
    }
    // The second half of the batch on its own.
    const size_t half = count / 2;
    std::vector<int64_t> simplex(count - half);
    engine.locate({static_cast<int64_t>(count - half), queries.data.data() + half * 2}, simplex.data(), nullptr);
    EXPECT_TRUE(std::equal(simplex.begin(), simplex.end(), base.begin() + static_cast<std::ptrdiff_t>(half)));
}

// The module's tolerance, to the bit: just outside a face by less than
// (dim+1)*2^-26 is inside, with its negative coordinate; by more is not.
TEST(Engine, AcceptsWithTheModulesTolerance) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}});
    const Dense queries = fromColumns({{0.5, -1e-9}, {0.5, -1e-7}, {0.5, 0.5}});
    const Engine engine(viewOf(m));
    std::vector<int64_t> simplex(3);
    std::vector<double> coords(9);
    engine.locate(viewOf(queries), simplex.data(), coords.data());
    EXPECT_EQ(simplex, (std::vector<int64_t>{0, -1, 0}));
    EXPECT_LT(coords[2], 0.0);
    EXPECT_GE(coords[2], halbrin::engine::baryTolerance(2));
    EXPECT_EQ(coords[6], 0.5);  // the shared diagonal: the lower-numbered simplex
    EXPECT_EQ(coords[8], 0.5);
}

// Simplices that name a vertex that does not exist, or one with a coordinate
// that is not finite, are never chosen, nor are their vertices nearest.
TEST(Engine, SkipsUnusableSimplices) {
    struct Row {
        const char* name;
        List simplex;
        int64_t simplex0, vertex0;  // the answers for (0.25, 0.25)
    };
    // A simplex with a vertex number that is not one names no vertex; one
    // with an infinite coordinate still names its finite vertices.
    const Row rows[] = {
        {"usable", {1, 2, 3}, 0, 0},
        {"vertex number 0", {0, 2, 3}, -1, -1},
        {"vertex number beyond the points", {1, 2, 5}, -1, -1},
        {"fractional vertex number", {1, 2.5, 3}, -1, -1},
        {"NaN vertex number", {1, kNaN, 3}, -1, -1},
        {"vertex with an infinite coordinate", {1, 2, 4}, -1, 0},
    };
    for (const Row& r : rows) {
        const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}, {kInf, 0}}, {r.simplex});
        const Dense queries = fromColumns({{0.25, 0.25}});
        const Engine engine(viewOf(m));
        int64_t simplex = 7, vertex = 7;
        engine.locate(viewOf(queries), &simplex, nullptr);
        engine.nearest(viewOf(queries), &vertex, nullptr);
        EXPECT_EQ(simplex, r.simplex0) << r.name;
        EXPECT_EQ(vertex, r.vertex0) << r.name;
    }
}

// A search from hints walks over shared faces and takes the simplex the walk
// ends in only where the cells' search would take it: every kind of hint
// (the answer itself, a neighbour's answer, any simplex, none, one out of
// range) gives the answers without hints, coordinates to the bit, on every
// mesh above (piled, overlapping, folded, flat, in 1 to 4 dimensions), with
// or without coordinates, on any number of threads.
TEST(Engine, HintsChangeNoAnswer) {
    for (const Case& c : kMeshes) {
        const Mesh m = c.make();
        const Dense queries = queriesFor(m, c);
        const Engine engine(viewOf(m));
        const auto count = sz(queries.cols);
        const size_t n = sz(m.dim) + 1;
        std::vector<int64_t> want(count), found(count);
        std::vector<double> wantCoords(count * n), coords(count * n);
        engine.locate(viewOf(queries), want.data(), wantCoords.data());
        EXPECT_EQ(engine.walkBytes(), 0u) << c.name;
        std::mt19937_64 random(17);
        std::uniform_int_distribution<int64_t> anySimplex(-1, m.numSimplices() - 1);
        const std::pair<const char*, std::function<int64_t(size_t)>> hints[] = {
            {"the answer", [&](size_t q) { return want[q]; }},
            {"a neighbour's answer", [&](size_t q) { return want[q == 0 ? 0 : q - 1]; }},
            {"any simplex", [&](size_t) { return anySimplex(random); }},
            {"none", [](size_t) { return int64_t{-1}; }},
            {"out of range", [&](size_t q) { return q % 2 ? int64_t{m.numSimplices()} : int64_t{-5}; }},
        };
        for (const auto& [kind, make] : hints) {
            std::vector<int64_t> hint(count);
            for (size_t q = 0; q < count; ++q) hint[q] = make(q);
            for (const int threads : {1, 3}) {
                const std::string where = std::string(c.name) + ", hint " + kind + ", " + std::to_string(threads);
                engine.locate(viewOf(queries), hint.data(), found.data(), coords.data(), threads);
                EXPECT_EQ(found, want) << where;
                EXPECT_TRUE(sameBits(coords, wantCoords)) << where;
                engine.locate(viewOf(queries), hint.data(), found.data(), nullptr, threads);
                EXPECT_EQ(found, want) << where << ", no coordinates";
            }
        }
        EXPECT_GT(engine.walkBytes(), 0u) << c.name;
    }
}

// Threads that make the first hinted searches of one engine at once: one of
// them works the faces out, the others wait for it, all get the answers.
TEST(Engine, ThreadsShareTheFirstHintedSearch) {
    const Mesh m = cubeGrid(5, 0.2, 7);
    const Dense queries = randomQueries(3, 4000, -0.5, 5.5, 6);
    const Engine engine(viewOf(m));
    const auto count = sz(queries.cols);
    std::vector<int64_t> want(count);
    engine.locate(viewOf(queries), want.data(), nullptr);
    std::vector<std::vector<int64_t>> found(4, std::vector<int64_t>(count));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); ++t)
        threads.emplace_back([&, t] { engine.locate(viewOf(queries), want.data(), found[t].data(), nullptr, 2); });
    for (std::thread& t : threads) t.join();
    for (const std::vector<int64_t>& f : found) EXPECT_EQ(f, want);
}

// A walk that ends in a simplex that a lower-numbered one overlaps must not
// take it: a small triangle inside a large one, their neighbours around.
TEST(Engine, AWalkLeavesAnOverlappedSimplexToTheCells) {
    const Mesh m = mesh({{0, 0}, {10, 0}, {0, 10}, {1, 1}, {3, 1}, {1, 3}, {3, 3}}, {{1, 2, 3}, {4, 5, 6}, {5, 7, 6}});
    const Dense queries = fromColumns({{1.5, 1.5}, {2.5, 2.5}, {20, 20}});
    const Engine engine(viewOf(m));
    for (const int64_t start : {0, 1, 2}) {
        const std::vector<int64_t> hint(3, start);
        std::vector<int64_t> found(3);
        engine.locate(viewOf(queries), hint.data(), found.data(), nullptr);
        EXPECT_EQ(found, (std::vector<int64_t>{0, 0, -1})) << "from " << start;
    }
}

// Queries just inside and just outside the faces, where the walk's margins
// decide (a coordinate about kClearlyOutside from 0, and far less), each
// started from the simplex across the face: the lowest holding simplex,
// coordinates to the bit, as brute force gives them.
TEST(Engine, AWalkNearAFaceGivesWhatBruteForceGives) {
    for (const Mesh& m : {squareGrid(6, 6, 0.3, 4), cubeGrid(3, 0.2, 5)}) {
        const auto n = sz(m.dim) + 1;
        std::vector<double> at;
        std::vector<int64_t> hint;
        for (int32_t s = 0; s < m.numSimplices(); ++s) {
            // From the centroid of face 0 (without corner 0) towards corner
            // 0 and away from it.
            std::vector<double> face(sz(m.dim), 0.0), corner(sz(m.dim));
            for (size_t c = 0; c < n; ++c)
                for (int32_t k = 0; k < m.dim; ++k) {
                    const double x =
                        m.points.at(k, static_cast<int32_t>(m.simplices.at(s, static_cast<int32_t>(c))) - 1);
                    if (c == 0)
                        corner[sz(k)] = x;
                    else
                        face[sz(k)] += x / static_cast<double>(n - 1);
                }
            for (const double t : {2e-3, 1.1e-3, 1e-3, 9e-4, 1e-5, 0.0, -1e-9, -1e-5, -1e-3, -2e-3}) {
                for (int32_t k = 0; k < m.dim; ++k) at.push_back(face[sz(k)] + t * (corner[sz(k)] - face[sz(k)]));
                hint.push_back((s + 1) % m.numSimplices());
            }
        }
        Dense queries = zeros(m.dim, static_cast<int32_t>(hint.size()));
        queries.data = at;
        const Engine engine(viewOf(m));
        std::vector<int64_t> found(hint.size());
        std::vector<double> coords(hint.size() * n);
        engine.locate(viewOf(queries), hint.data(), found.data(), coords.data());
        for (int32_t q = 0; q < queries.cols; ++q) {
            std::vector<double> lambda;
            const int32_t s = lowestHolding(m, queries, q, lambda);
            ASSERT_EQ(found[sz(q)], s) << m.dim << "-D, query " << q;
            for (size_t j = 0; s >= 0 && j < n; ++j) EXPECT_TRUE(sameBits(coords[sz(q) * n + j], lambda[j]));
        }
    }
}

// A cancelled search stops at its next look at the flag and says so; one
// never cancelled runs to the end.
TEST(Engine, ACancelledSearchStopsAndSaysSo) {
    const Mesh m = squareGrid(10, 10, 0.2, 3);
    const Dense queries = randomQueries(2, 3 * static_cast<int32_t>(Engine::kCancelStride), 0, 10, 4);
    const Engine engine(viewOf(m));
    std::vector<int64_t> found(sz(queries.cols), -7);
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(engine.locate(viewOf(queries), found.data(), nullptr, 1, &cancel));
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](int64_t v) { return v == -7; }));
    cancel = true;
    std::fill(found.begin(), found.end(), -7);
    EXPECT_FALSE(engine.locate(viewOf(queries), found.data(), nullptr, 1, &cancel));
    EXPECT_EQ(found[0], -7);  // stopped before the first query
    EXPECT_FALSE(engine.nearest(viewOf(queries), found.data(), nullptr, 2, &cancel));
}

TEST(Engine, NoSimplicesNoQueries) {
    Mesh none = disconnected();
    none.simplices = zeros(0, 3);
    const Engine engine(viewOf(none));
    const Dense queries = fromColumns({{0.5, 0.5}});
    int64_t simplex = 7, vertex = 7;
    double dist = 0;
    engine.locate(viewOf(queries), &simplex, nullptr);
    engine.nearest(viewOf(queries), &vertex, &dist);
    EXPECT_EQ(simplex, -1);
    EXPECT_EQ(vertex, -1);
    EXPECT_TRUE(std::isnan(dist));
    engine.locate({0, nullptr}, nullptr, nullptr);
}

}  // namespace
}  // namespace halbrin_test
