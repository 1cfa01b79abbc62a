// Tests of the k-d tree behind the exact nearest-vertex search, against brute
// force: for every bound, the nearest vertex strictly below it, the
// lowest-numbered among equals; and of the grid frame the cells use.
#include "engine/grid_frame.h"
#include "engine/vertex_tree.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace halbrin_test {
namespace {

using halbrin::engine::GridFrame;
using halbrin::engine::Nearest;
using halbrin::engine::replaces;
using halbrin::engine::squaredDistance;
using halbrin::engine::VertexTree;

Nearest bruteBelow(const Mesh& m, const std::vector<int32_t>& ids, const double* q, double bound) {
    Nearest best{-1, bound};
    for (const int32_t v : ids) {
        const double d = squaredDistance(q, m.point(v), m.dim);
        if (replaces(d, v, best)) best = {v, d};
    }
    return best;
}

// Points of three kinds: uniform in the unit box, a tight cluster (so that
// some grid cells are crowded), and a lattice (so that distances tie).
Mesh cloud(int32_t dim, uint32_t seed) {
    std::mt19937 rng(seed);
    Mesh m;
    m.dim = dim;
    const int32_t uniform = 600, cluster = 300, side = 5;
    const auto lattice = static_cast<int32_t>(std::pow(side, dim));
    m.points = zeros(dim, uniform + cluster + lattice);
    for (int32_t v = 0; v < m.numPoints(); ++v)
        for (int32_t k = 0; k < dim; ++k) {
            double& x = m.points.data[sz(v) * sz(dim) + sz(k)];
            if (v < uniform)
                x = unitDouble(rng);
            else if (v < uniform + cluster)
                x = 0.3 + 1e-4 * unitDouble(rng);
            else
                x = 2.0 + ((v - uniform - cluster) / static_cast<int32_t>(std::pow(side, k))) % side;
        }
    // One simplex per vertex, so that every vertex is named.
    m.simplices = zeros(m.numPoints(), dim + 1);
    for (int32_t s = 0; s < m.numPoints(); ++s)
        for (int32_t c = 0; c <= dim; ++c)
            m.simplices.data[sz(c) * sz(m.numPoints()) + sz(s)] = (s + c) % m.numPoints() + 1;
    return m;
}

// Queries near the points of cloud(dim), in the cluster, on lattice points
// and half-way between them, and far away.
Dense cloudQueries(int32_t dim) {
    Dense queries = randomQueries(dim, 300, -0.2, 1.2, 5);
    const Dense cluster = randomQueries(dim, 100, 0.3, 0.3001, 6);
    const Dense lattice = randomQueries(dim, 100, 2, 6, 7);
    const Dense far = randomQueries(dim, 30, 50, 60, 8);
    for (const Dense* d : {&cluster, &lattice, &far})
        queries.data.insert(queries.data.end(), d->data.begin(), d->data.end());
    queries.cols += 230;
    for (int32_t q = queries.cols - 130; q < queries.cols - 30; q += 2)  // whole and half-way lattice points
        for (int32_t k = 0; k < dim; ++k) {
            double& x = queries.data[sz(q) * sz(dim) + sz(k)];
            x = std::round(x * 2) / 2;
        }
    return queries;
}

// 2-D and 3-D have a search of their own; 1-D and 4-D take the one for any
// dimension.
TEST(VertexSearch, TheTreeAgreesWithBruteForceForEveryBound) {
    for (const int32_t dim : {1, 2, 3, 4}) {
        const Mesh m = cloud(dim, static_cast<uint32_t>(dim));
        const auto view = viewOf(m);
        const std::vector<int32_t> ids = halbrin::engine::namedVertices(view);
        ASSERT_EQ(static_cast<int32_t>(ids.size()), m.numPoints());
        const VertexTree tree(view, ids);
        const Dense queries = cloudQueries(dim);
        for (int32_t q = 0; q < queries.cols; ++q) {
            const double* x = queries.data.data() + sz(q) * sz(dim);
            const double nearest = bruteBelow(m, ids, x, std::numeric_limits<double>::infinity()).squaredDistance;
            for (const double bound :
                 {nearest, nearest * 1.5, nearest * 4 + 1e-3, nearest / 2, std::numeric_limits<double>::infinity()}) {
                const std::string where =
                    std::to_string(dim) + "-D, query " + std::to_string(q) + ", bound " + std::to_string(bound);
                const Nearest want = bruteBelow(m, ids, x, bound);
                const Nearest fromTree = tree.nearestBelow(x, bound);
                EXPECT_EQ(fromTree.vertex, want.vertex) << where;
                EXPECT_EQ(fromTree.squaredDistance, want.squaredDistance) << where;
            }
        }
    }
}

// A search started from the previous answer (Guess) gives the answer of a
// fresh one whatever that answer was: nearer, farther, or as near and
// higher-numbered, as on a lattice where every vertex sits 40 times over
// (vertex 40 i + c at site i), so that equal coordinates straddle the splits.
TEST(VertexSearch, AStartFromThePreviousAnswerKeepsTheLowestOfEquals) {
    for (const int32_t dim : {2, 3, 4}) {
        const int32_t sites = dim == 2 ? 36 : 27, copies = 40, side = dim == 2 ? 6 : 3;
        Mesh m;
        m.dim = dim;
        m.points = zeros(dim, sites * copies);
        for (int32_t v = 0; v < m.numPoints(); ++v)
            for (int32_t k = 0; k < dim; ++k)
                m.points.data[sz(v) * sz(dim) + sz(k)] = (v / copies / static_cast<int32_t>(std::pow(side, k))) % side;
        m.simplices = zeros(m.numPoints(), dim + 1);
        for (int32_t s = 0; s < m.numPoints(); ++s)
            for (int32_t c = 0; c <= dim; ++c)
                m.simplices.data[sz(c) * sz(m.numPoints()) + sz(s)] = (s + c) % m.numPoints() + 1;
        const auto view = viewOf(m);
        const std::vector<int32_t> ids = halbrin::engine::namedVertices(view);
        const VertexTree tree(view, ids);
        // Sites, points between them and far ones, in an order that jumps.
        Dense queries = randomQueries(dim, 400, -1, side + 1, 11);
        for (int32_t q = 0; q < 200; ++q)
            for (int32_t k = 0; k < dim; ++k) {
                double& x = queries.data[sz(q) * sz(dim) + sz(k)];
                x = std::round(x * 2) / 2;
            }
        VertexTree::Guess guess;
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t q = 0; q < queries.cols; ++q) {
                const int32_t i = pass == 0 ? q : queries.cols - 1 - q;
                const double* x = queries.data.data() + sz(i) * sz(dim);
                const Nearest want = bruteBelow(m, ids, x, std::numeric_limits<double>::infinity());
                const Nearest got = tree.nearest(x, guess);
                const std::string where = std::to_string(dim) + "-D, query " + std::to_string(i);
                EXPECT_EQ(got.vertex, want.vertex) << where;
                EXPECT_EQ(got.squaredDistance, want.squaredDistance) << where;
                EXPECT_EQ(got.vertex % copies, 0) << where << ": not the lowest of its site";
            }
    }
}

// Built on threads (enough vertices for several), the tree and the named
// vertices are those of one thread: the same answers to the bit.
TEST(VertexSearch, ATreeBuiltOnThreadsAnswersAsOneBuiltOnOne) {
    for (const int32_t dim : {2, 3}) {
        Mesh m;
        m.dim = dim;
        const int32_t n = 60000;
        m.points = zeros(dim, n);
        std::mt19937 rng(static_cast<uint32_t>(dim) + 20);
        for (double& x : m.points.data) x = std::round(unitDouble(rng) * 64) / 64;  // many ties
        m.simplices = zeros(n, dim + 1);
        for (int32_t s = 0; s < n; ++s)
            for (int32_t c = 0; c <= dim; ++c)
                m.simplices.data[sz(c) * sz(n) + sz(s)] = (s % (n - 7) + c) + 1;  // the last vertices unnamed
        const auto view = viewOf(m);
        const std::vector<int32_t> ids = halbrin::engine::namedVertices(view);
        ASSERT_EQ(halbrin::engine::namedVertices(view, 8), ids);
        ASSERT_EQ(static_cast<int32_t>(ids.size()), n - 7 + dim);
        const VertexTree one(view, ids), several(view, ids, 8);
        const Dense queries = randomQueries(dim, 2000, -0.1, 1.1, 21);
        for (int32_t q = 0; q < queries.cols; ++q) {
            const double* x = queries.data.data() + sz(q) * sz(dim);
            const Nearest a = one.nearestBelow(x, std::numeric_limits<double>::infinity());
            const Nearest b = several.nearestBelow(x, std::numeric_limits<double>::infinity());
            const std::string where = std::to_string(dim) + "-D, query " + std::to_string(q);
            EXPECT_EQ(a.vertex, b.vertex) << where;
            EXPECT_EQ(a.squaredDistance, b.squaredDistance) << where;
        }
        const Dense few = randomQueries(dim, 50, -0.1, 1.1, 22);
        for (int32_t q = 0; q < few.cols; ++q) {
            const double* x = few.data.data() + sz(q) * sz(dim);
            EXPECT_EQ(several.nearestBelow(x, std::numeric_limits<double>::infinity()).vertex,
                      bruteBelow(m, ids, x, std::numeric_limits<double>::infinity()).vertex)
                << dim << "-D, query " << q;
        }
    }
}

// A box thin along one axis once got the cells of its whole volume along each
// of the others: eight vertices 1e-300 apart in z asked for 2^40 cells and
// ended the nearest-vertex search with bad_alloc. An axis no longer than the cubes'
// side now gets one cell, and the others share the volume.
TEST(GridFrame, ABoxThinAlongAnAxisGetsAboutTheCellsAskedFor) {
    struct Case {
        std::array<double, 3> extent;
        double target;
    };
    const Case cases[] = {
        {{4, 4, 4}, 8},  {{4, 4, 1e-300}, 2},     {{4, 1e-300, 1e-300}, 100}, {{1e-10, 4, 4}, 1e6},
        {{4, 4, 0}, 50}, {{1e300, 1e-300, 1}, 9}, {{4, 4, 4}, 0.25},          {{5e-324, 1, 1e308}, 3},
    };
    for (const Case& c : cases) {
        GridFrame frame(3);
        for (size_t k = 0; k < 3; ++k) frame.include(k, 0.0, c.extent[k]);
        frame.shape(c.target);
        const std::string where = std::to_string(c.extent[0]) + " x " + std::to_string(c.extent[1]) + " x " +
                                  std::to_string(c.extent[2]) + ", " + std::to_string(c.target) + " cells";
        EXPECT_GE(frame.cellCount(), 1) << where;
        EXPECT_LE(static_cast<double>(frame.cellCount()), std::max(1.0, 8 * c.target)) << where;
        for (size_t k = 0; k < 3; ++k) {
            if (c.extent[k] < 1e-100) {
                EXPECT_EQ(frame.cells[k], 1) << where << ", axis " << k;
            }
        }
    }
    GridFrame cube(3);
    for (size_t k = 0; k < 3; ++k) cube.include(k, 0.0, 4.0);
    cube.shape(8);
    EXPECT_EQ(cube.cellCount(), 8) << "a cube asked for 8 cells gets 2 per axis";
}

}  // namespace
}  // namespace halbrin_test
