// Tests of the typed face (halbrin.h) on the built module: the square of the
// examples, queries the walk misses, the inputs' mistakes said in 0-based
// terms, the options against the module's own answers and the pipeline's,
// and which module file a call uses.
#include "face/search.h"
#include "halbrin/halbrin.h"
#include "modules/module_choice.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#if !defined(FIXTURE_WARN_MANY) || !defined(FIXTURE_ODD_MODULE)
#error "FIXTURE_WARN_MANY and FIXTURE_ODD_MODULE must name the fixture modules"
#endif

namespace halbrin_test {
namespace {

using halbrin::Options;
using halbrin::Order;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The options with the built module named: no test depends on where the
// default one is, except those of the default itself.
Options opts(Order order = Order::spatial, bool complete = true) { return {order, complete, modulePath()}; }

// The square of examples/square: four triangles around the centre.
const std::vector<double> kSquarePoints = {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.5};
const std::vector<int64_t> kSquareTriangles = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
const std::vector<double> kSquareQueries = {0.5, 0.25, 0.75, 0.5, 0.25, 0.75, 1, 0.5, 0.5, 0.5, 1.5, 0.5};

// Equal (within tolerance), NaN where want has NaN.
void expectSame(const std::vector<double>& got, const std::vector<double>& want, const std::string& what,
                double tolerance = 0) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " [" << i << "] = " << got[i];
        else
            EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
    }
}
// The same against a search's own answers.
void expectSameAs(const std::vector<double>& got, const halbrin::pages::PageVector<double>& want,
                  const std::string& what) {
    expectSame(got, std::vector<double>(want.begin(), want.end()), what);
}

// HALBRIN_MODULE set (or unset, with nullopt) while it lives.
class ModuleVariable {
public:
    explicit ModuleVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("HALBRIN_MODULE")) old_ = old;
        if (value)
            ::setenv("HALBRIN_MODULE", value->c_str(), 1);
        else
            ::unsetenv("HALBRIN_MODULE");
    }
    ~ModuleVariable() {
        if (old_)
            ::setenv("HALBRIN_MODULE", old_->c_str(), 1);
        else
            ::unsetenv("HALBRIN_MODULE");
    }
    ModuleVariable(const ModuleVariable&) = delete;
    ModuleVariable& operator=(const ModuleVariable&) = delete;

private:
    std::optional<std::string> old_;
};

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const halbrin::Error& e) {
        return e.what();
    }
    return "(no halbrin::Error)";
}

TEST(Face, TheSquare) {
    const std::vector<int32_t> narrow(kSquareTriangles.begin(), kSquareTriangles.end());
    const halbrin::Mesh wide(kSquarePoints, kSquareTriangles, 2);
    const halbrin::Mesh mesh(kSquarePoints, narrow, 2);  // int32_t indices: the same mesh
    // Any integer type: gmsh's size_t tags, long long, uint16_t.
    const halbrin::Mesh tags(kSquarePoints, std::vector<size_t>(kSquareTriangles.begin(), kSquareTriangles.end()), 2);
    const halbrin::Mesh longs(kSquarePoints, std::vector<long long>(kSquareTriangles.begin(), kSquareTriangles.end()),
                              2);
    const halbrin::Mesh shorts(kSquarePoints, std::vector<uint16_t>(kSquareTriangles.begin(), kSquareTriangles.end()),
                               2);
    EXPECT_EQ(mesh.numPoints(), 5);
    EXPECT_EQ(mesh.numSimplices(), 4);
    // An unsigned index beyond int64_t is refused as any other outside the points.
    std::vector<uint64_t> huge(kSquareTriangles.begin(), kSquareTriangles.end());
    huge[4] = ~uint64_t{0};
    EXPECT_EQ(errorOf([&] { halbrin::Mesh(kSquarePoints, huge, 2); }),
              "Mesh: simplices[1, 1] = -1 is not a vertex index; the mesh has 5 points, 0 to 4");
    for (const halbrin::Mesh* m : {&wide, &mesh, &tags, &longs, &shorts}) {
        const halbrin::Location found = m->locate(kSquareQueries, opts(Order::input, false));
        // examples/square/expected/locate.csv, 0-based.
        EXPECT_EQ(found.simplex, (std::vector<int64_t>{0, 1, 2, 1, 1, -1}));
        expectSame(found.barycentric,
                   {0.25, 0.25, 0.5, 0.25, 0.25, 0.5, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 1, kNaN, kNaN, kNaN},
                   "barycentric");
        EXPECT_FALSE(found.completed);
        EXPECT_TRUE(found.warnings.empty());

        const halbrin::SimplexIndices simplex = m->findSimplex(kSquareQueries, opts(Order::input, false));
        EXPECT_EQ(simplex.simplex, found.simplex);

        const halbrin::NearestVertex nearest = m->nearestVertex(kSquareQueries, opts(Order::input, false));
        EXPECT_EQ(nearest.vertex, (std::vector<int64_t>{4, 4, 4, 4, 4, 1}));
        expectSame(nearest.squaredDistance, {0.0625, 0.0625, 0.125, 0.25, 0, 0.5}, "squared distance");
    }
}

// Two triangles far apart: the walk starts in the first and never reaches the
// second; the exact search (the default) places what lies there.
TEST(Face, MissesAndTheCompleteSearch) {
    const halbrin::Mesh far(std::vector<double>{0, 0, 1, 0, 0, 1, -100, -100, 100, -100, 0, 100},
                            std::vector<int64_t>{0, 1, 2, 3, 4, 5}, 2);
    const std::vector<double> queries = {0.2, 0.2, 50, -50, 500, 500};
    const halbrin::Location walk = far.locate(queries, opts(Order::input, false));
    EXPECT_EQ(walk.simplex, (std::vector<int64_t>{0, -1, -1}));
    EXPECT_FALSE(walk.completed);

    const halbrin::Location completed = far.locate(queries, opts());
    EXPECT_EQ(completed.simplex, (std::vector<int64_t>{0, 1, -1}));
    expectSame(completed.barycentric, {0.6, 0.2, 0.2, 0.125, 0.625, 0.25, kNaN, kNaN, kNaN}, "barycentric", 1e-15);
    EXPECT_EQ(completed.completed, 2);  // the queries the exact search placed
    EXPECT_EQ(far.findSimplex(queries, opts()).simplex, completed.simplex);
    EXPECT_EQ(far.findSimplex(queries, opts()).completed, 2);

    // No queries: empty answers, and the count of a search with nothing to do.
    const halbrin::Location none = far.locate(std::vector<double>{}, opts());
    EXPECT_TRUE(none.simplex.empty() && none.barycentric.empty());
    EXPECT_EQ(none.completed, 0);
}

// A mesh with no simplices: nothing to find for no queries, an error for some.
TEST(Face, NoSimplices) {
    const halbrin::Mesh empty(kSquarePoints, std::vector<int64_t>{}, 2);
    const halbrin::NearestVertex n = empty.nearestVertex(std::vector<double>{}, opts());
    EXPECT_TRUE(n.vertex.empty() && n.squaredDistance.empty());
    EXPECT_EQ(errorOf([&] {
                  empty.locate(std::vector<double>{0.5, 0.5, 1, 1}, opts());
              }),
              "locate: simplices is empty, so none of the 2 queries can be found");
}

struct BadMesh {
    const char* name;
    std::vector<double> points;
    std::vector<int64_t> simplices;
    int dim;
    const char* message;
};

TEST(Face, MeshMistakesAreSaidInZeroBasedTerms) {
    const double inf = std::numeric_limits<double>::infinity();
    const BadMesh cases[] = {
        {"no dimension", {0, 0}, {}, 0, "Mesh: dim is 0; a mesh has from 1 to 2147483646 dimensions"},
        {"a partial point", {0, 0, 1, 0, 0}, {}, 2, "Mesh: points has 5 values, not a whole number of 2-D points"},
        {"a partial simplex",
         {0, 0, 1, 0, 0, 1},
         {0, 1, 2, 0},
         2,
         "Mesh: simplices has 4 vertex indices, not a whole number of rows: each triangle of a 2-D mesh has 3"},
        {"a partial tetrahedron",
         {0, 0, 0},
         {0, 0, 0},
         3,
         "Mesh: simplices has 3 vertex indices, not a whole number of rows: each tetrahedron of a 3-D mesh has 4"},
        {"an index past the points",
         {0, 0, 1, 0, 0, 1},
         {0, 1, 3},
         2,
         "Mesh: simplices[0, 2] = 3 is not a vertex index; the mesh has 3 points, 0 to 2"},
        {"a negative index",
         {0, 0, 1, 0, 0, 1, 1, 1},
         {0, 1, 2, 1, -1, 2},
         2,
         "Mesh: simplices[1, 1] = -1 is not a vertex index; the mesh has 4 points, 0 to 3"},
        {"1-based indices",
         {0, 0, 1, 0, 0, 1},
         {1, 2, 3},
         2,
         "Mesh: simplices[0, 2] = 3 is not a vertex index; the mesh has 3 points, 0 to 2; simplices look 1-based "
         "(they run from 1 to 3): subtract 1"},
        {"no points", {}, {0, 1, 2}, 2, "Mesh: simplices[0, 0] = 0 is not a vertex index; the mesh has no points"},
        {"a NaN vertex",
         {0, 0, 1, 0, 0, kNaN, 1, 1},
         {0, 1, 3, 0, 3, 2},
         2,
         "Mesh: points[2] has the coordinate nan, and simplices[1] names it: the vertices of a simplex need "
         "finite coordinates"},
        {"an infinite vertex",
         {0, 0, 0, -inf, 1, 0, 0, 1},
         {0, 2, 3, 1, 2, 3},
         2,
         "Mesh: points[1] has the coordinate -inf, and simplices[1] names it: the vertices of a simplex need "
         "finite coordinates"},
    };
    for (const BadMesh& c : cases)
        EXPECT_EQ(errorOf([&] { halbrin::Mesh(c.points, c.simplices, c.dim); }), c.message) << c.name;

    // A vertex that no simplex names may have any coordinates.
    const halbrin::Mesh loose(std::vector<double>{0, 0, 1, 0, 0, 1, kNaN, inf}, std::vector<int64_t>{0, 1, 2}, 2);
    EXPECT_EQ(loose.findSimplex(std::vector<double>{0.2, 0.2}, opts()).simplex, (std::vector<int64_t>{0}));
}

TEST(Face, QueryMistakes) {
    const halbrin::Mesh mesh(kSquarePoints, kSquareTriangles, 2);
    const std::vector<double> partial = {0.5, 0.5, 1};
    const char* tail =
        "queries has 3 values, not a whole number of 2-D queries: each query needs one coordinate "
        "per dimension of the mesh";
    EXPECT_EQ(errorOf([&] { mesh.locate(partial, opts()); }), std::string("locate: ") + tail);
    EXPECT_EQ(errorOf([&] { mesh.findSimplex(partial, opts()); }), std::string("findSimplex: ") + tail);
    EXPECT_EQ(errorOf([&] { mesh.nearestVertex(partial, opts()); }), std::string("nearestVertex: ") + tail);
    // The caller's own mistake comes first, before the module is looked for.
    Options badJobs{Order::spatial, true, "/nonexistent/halbrin.so"};
    badJobs.jobs = -1;
    EXPECT_EQ(errorOf([&] {
                  mesh.locate(std::vector<double>{0.5, 0.5}, badJobs);
              }),
              "locate: jobs must be 0 (as the machine allows) or more");
}

// The module's answers as the face gives them: 0-based, -1 for NaN.
std::vector<int64_t> zeroBased(std::span<const double> numbers) {
    std::vector<int64_t> out;
    for (const double v : numbers) out.push_back(std::isnan(v) ? -1 : static_cast<int64_t>(v) - 1);
    return out;
}

// A jittered grid with a wall, so that the walk misses and the options matter.
struct FaceMesh {
    Mesh mesh;
    std::vector<int64_t> rows;  // the simplices, row-major, 0-based
};

FaceMesh walledGrid() {
    const Mesh g = squareGrid(12, 12, 0.2, 5);
    FaceMesh f{keepSimplices(g,
                             [&](int32_t s) {
                                 const auto c = centroid(g, s);
                                 return !(c[0] > 5 && c[0] < 7 && c[1] < 10);
                             }),
               {}};
    for (int32_t s = 0; s < f.mesh.numSimplices(); ++s)
        for (int32_t c = 0; c <= f.mesh.dim; ++c) f.rows.push_back(static_cast<int64_t>(f.mesh.simplices.at(s, c)) - 1);
    return f;
}

// order input without complete is the module's own answer; every other
// choice is the pipeline's, search.h, with those options.
TEST(Face, OptionsAgainstTheModuleAndThePipeline) {
    const FaceMesh f = walledGrid();
    const Dense queries = randomQueries(2, 300, -0.5, 12.5, 9);
    const halbrin::Mesh mesh(f.mesh.points.data, f.rows, 2);

    const Answers own = moduleAnswers(f.mesh, queries, 0);
    const halbrin::Location plain = mesh.locate(queries.data, opts(Order::input, false));
    EXPECT_EQ(plain.simplex, zeroBased(own.index));
    expectSame(plain.barycentric, own.second, "the module's coordinates");
    const Answers ownNearest = moduleAnswers(f.mesh, queries, 1);
    const halbrin::NearestVertex plainNearest = mesh.nearestVertex(queries.data, opts(Order::input, false));
    EXPECT_EQ(plainNearest.vertex, zeroBased(ownNearest.index));
    expectSame(plainNearest.squaredDistance, ownNearest.second, "the module's distances");

    const korvex::Module module = korvex::Module::load(modulePath());
    struct Case {
        Order order;
        bool complete;
    };
    for (const Case c : {Case{Order::input, true}, Case{Order::spatial, false}, Case{Order::spatial, true}}) {
        const std::string what =
            std::string(c.order == Order::spatial ? "spatial" : "input") + (c.complete ? ", complete" : "");
        halbrin::SearchOptions s;
        s.order = c.order == Order::spatial ? halbrin::QueryOrder::spatial : halbrin::QueryOrder::input;
        s.exact = c.complete;
        const halbrin::Answers want =
            halbrin::search(module, {f.mesh.points.view(), f.mesh.simplices.view()}, queries.view(), s);
        ASSERT_TRUE(want.ok()) << what;
        const halbrin::Location got = mesh.locate(queries.data, opts(c.order, c.complete));
        EXPECT_EQ(got.simplex, zeroBased(want.index)) << what;
        expectSameAs(got.barycentric, want.second, what);
        EXPECT_EQ(got.completed, want.exact ? std::optional<int64_t>(want.exact->found) : std::nullopt) << what;
    }
    // The defaults are spatial and complete, as the Python functions'.
    const Options defaults;
    EXPECT_EQ(defaults.order, Order::spatial);
    EXPECT_TRUE(defaults.complete);
    EXPECT_TRUE(defaults.module.empty());
    EXPECT_EQ(mesh.locate(queries.data, opts()).simplex, mesh.locate(queries.data, {.module = modulePath()}).simplex);
    // The exact search says how many it placed.
    EXPECT_GT(mesh.locate(queries.data, opts()).completed.value_or(0), 0);
}

// A stand-in module named by path (tests/fixture_modules/odd_module.cpp):
// its warnings come with the answers, and answers of the wrong shape are an
// error naming what is wrong.
TEST(Face, AnotherModuleItsWarningsAndOddAnswers) {
    const halbrin::Mesh mesh(kSquarePoints, kSquareTriangles, 2);
    const std::vector<double> queries = {0.5, 0.25, 9, 9};
    const Options odd{Order::input, false, FIXTURE_ODD_MODULE};
    const halbrin::SimplexIndices s = mesh.findSimplex(queries, odd);
    EXPECT_EQ(s.simplex, (std::vector<int64_t>{0, 1}));
    ASSERT_EQ(s.warnings.size(), 2u);
    EXPECT_EQ(s.warnings[0].text, "Repeated warning.");
    EXPECT_EQ(s.warnings[0].count, 3);
    EXPECT_EQ(s.warnings[1].text, "Single warning.");
    EXPECT_EQ(s.warnings[1].count, 1);
    EXPECT_EQ(errorOf([&] { mesh.locate(queries, odd); }), "the module returned no second output");
    EXPECT_EQ(errorOf([&] { mesh.nearestVertex(queries, odd); }),
              "the module returned a 1-by-1 first output for 2 queries");
    // The module's own refusal is the error.
    EXPECT_EQ(errorOf([&] { mesh.locate(std::vector<double>{}, odd); }), "odd_module: no queries.");
    EXPECT_EQ(errorOf([&] {
                  mesh.locate(queries, {Order::input, false, FIXTURE_WARN_MANY});
              }),
              "warn_many: needs two inputs");
    // The exact search does not need the module at all.
    EXPECT_EQ(mesh.locate(queries, {.module = FIXTURE_WARN_MANY}).simplex, (std::vector<int64_t>{0, -1}));
}

// A call that warns and then fails: the error keeps the warnings, as the
// command prints them before the error and Python gives them before raising.
// The stand-in chunk_probe warns at a query with x = -1 and fails at x = -2.
TEST(Face, AFailedCallKeepsItsWarnings) {
    const halbrin::Mesh mesh(kSquarePoints, kSquareTriangles, 2);
    const std::vector<double> queries = {-1, 0, -1, 0, -2, 7};
    try {
        mesh.findSimplex(queries, {Order::input, false, HALBRIN_CHUNK_PROBE});
        ADD_FAILURE() << "no halbrin::Error";
    } catch (const halbrin::Error& e) {
        EXPECT_STREQ(e.what(), "chunk_probe: failed in the call whose first query has y = 0");
        ASSERT_EQ(e.warnings().size(), 1u);
        EXPECT_EQ(e.warnings()[0].text, "chunk_probe: warned");
        EXPECT_EQ(e.warnings()[0].count, 2);
    }
    // A mistake found before any call has none.
    try {
        mesh.findSimplex(std::vector<double>{1, 2, 3}, opts());
        ADD_FAILURE() << "no halbrin::Error";
    } catch (const halbrin::Error& e) {
        EXPECT_TRUE(e.warnings().empty());
    }
}

// A kept Mesh: a hint never changes an answer, a bad one is an error; a
// moved-from Mesh is empty and says so; sizes that overflow are errors.
TEST(Face, KeptMeshHintsMovesAndSizes) {
    halbrin::Mesh mesh(kSquarePoints, kSquareTriangles, 2);
    const std::vector<double> queries = {0.5, 0.25, 0.75, 0.5, 0.5, 0.5, 3, 3};
    const halbrin::Location plain = mesh.locate(queries);
    for (const std::vector<int64_t>& hint :
         {std::vector<int64_t>{0, 1, 2, 3}, std::vector<int64_t>{3, 2, 1, 0}, std::vector<int64_t>{-1, -1, -1, -1}}) {
        const halbrin::Location hinted = mesh.locate(queries, hint);
        EXPECT_EQ(hinted.simplex, plain.simplex);
        expectSame(hinted.barycentric, plain.barycentric, "hinted");
        EXPECT_EQ(mesh.findSimplex(queries, hint).simplex, plain.simplex);
    }
    // A batch large and scattered enough to be searched in another order:
    // its hints go with their queries.
    {
        const Mesh g = squareGrid(60, 60, 0.3, 8);
        std::vector<int64_t> triangles;
        for (int32_t t = 0; t < g.numSimplices(); ++t)
            for (int32_t c = 0; c < 3; ++c) triangles.push_back(static_cast<int64_t>(g.simplices.at(t, c)) - 1);
        const halbrin::Mesh grid(g.points.data, triangles, 2);
        std::vector<double> many;
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> at(-0.5, 60.5);
        for (int q = 0; q < 40000; ++q) many.push_back(at(random));
        const halbrin::Location want = grid.locate(many);
        std::vector<int64_t> hint(want.simplex.begin(), want.simplex.end());
        std::rotate(hint.begin(), hint.begin() + 1, hint.end());
        for (const std::vector<int64_t>& h : {std::vector<int64_t>(want.simplex.begin(), want.simplex.end()), hint}) {
            const halbrin::Location hinted = grid.locate(many, h);
            EXPECT_EQ(hinted.simplex, want.simplex);
            expectSame(hinted.barycentric, want.barycentric, "hinted, scattered");
        }
    }
    EXPECT_EQ(errorOf([&] {
                  mesh.locate(queries, std::vector<int64_t>{0, 0, 4, 0});
              }),
              "locate: hint[2] = 4 is not a simplex index or -1; the mesh has 4 simplices");
    EXPECT_EQ(errorOf([&] { mesh.locate(queries, std::vector<int64_t>{0}); }),
              "locate: hint has 1 value, not one simplex index (or -1) for each of the 4 queries");
    const std::vector<double> values = {1, 2, 3, 4, 5};
    EXPECT_NE(errorOf([&] { mesh.interpolate(values, int64_t{1} << 62, queries); }), "");

    const halbrin::Mesh copy = mesh;  // shares the prepared search
    halbrin::Mesh moved = std::move(mesh);
    EXPECT_EQ(moved.locate(queries).simplex, plain.simplex);
    EXPECT_EQ(copy.locate(queries).simplex, plain.simplex);
    EXPECT_EQ(mesh.numPoints(), 0);  // NOLINT(bugprone-use-after-move): what is left must be usable
    EXPECT_EQ(errorOf([&] { mesh.locate(queries); }), "locate: this Mesh was moved from and holds no mesh");
    EXPECT_EQ(errorOf([&] { mesh.interpolate(values, 1, queries); }),
              "interpolate: this Mesh was moved from and holds no mesh");
    mesh = std::move(moved);
    EXPECT_EQ(mesh.locate(queries).simplex, plain.simplex);
}

// Two 6-node triangles over the unit square: a quadratic field comes back
// exactly; nodes that do not fit the simplices are errors.
TEST(Face, QuadraticElements) {
    // Corners 0..3, then the middles of (0,1) (1,2) (2,0) (2,3) (3,0).
    const std::vector<double> points = {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0, 1, 0.5, 0.5, 0.5, 0.5, 1, 0, 0.5};
    const std::vector<int64_t> triangles = {0, 1, 2, 0, 2, 3};
    const std::vector<int64_t> nodes = {0, 1, 2, 4, 5, 6, 0, 2, 3, 6, 7, 8};
    const halbrin::Mesh mesh(points, triangles, 2);
    auto f = [](double x, double y) { return x * x + x * y + 2 * y * y - 3 * x + 1; };
    std::vector<double> values;
    for (size_t v = 0; v < points.size() / 2; ++v) values.push_back(f(points[2 * v], points[2 * v + 1]));
    const std::vector<double> queries = {0.3, 0.1, 0.2, 0.7, 0.9, 0.45, 0.5, 0.5, 3, 3};
    const halbrin::Interpolated q = mesh.interpolateQuadratic(nodes, values, 1, queries, -7);
    const halbrin::Interpolated linear = mesh.interpolate(values, 1, queries, halbrin::Method::linear, -7);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(q.values[i], f(queries[2 * i], queries[2 * i + 1]), 1e-14) << i;
        if (i < 3) {
            EXPECT_GT(std::fabs(linear.values[i] - f(queries[2 * i], queries[2 * i + 1])), 1e-3) << i;
        }
    }
    EXPECT_EQ(q.values[3], values[6]);  // at a node: its value as it is
    EXPECT_EQ(q.values[4], -7);
    EXPECT_EQ(errorOf([&] {
                  mesh.interpolateQuadratic(std::vector<int64_t>{0, 1}, values, 1, queries);
              }),
              "interpolateQuadratic: nodes has 2 values, not 6 nodes for each of the 2 simplices");
    std::vector<int64_t> swapped = nodes;
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(errorOf([&] { mesh.interpolateQuadratic(swapped, values, 1, queries); }),
              "interpolateQuadratic: nodes[0, 0] = 1, but simplices[0, 0] is 0: an element's first nodes are its "
              "simplex's corners, in the same order");
}

std::string normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// Which module a call uses: Options::module, else HALBRIN_MODULE, else the
// one beside the host libraries (in the build tree, module/halbrin.so).
TEST(Face, TheModuleFile) {
    const halbrin::Mesh mesh(kSquarePoints, kSquareTriangles, 2);
    const std::vector<double> queries = {0.5, 0.25};
    {
        const ModuleVariable unset(std::nullopt);
        EXPECT_EQ(normal(halbrin::moduleFile()), normal(modulePath()));
        EXPECT_EQ(mesh.findSimplex(queries).simplex, (std::vector<int64_t>{0}));  // found by itself
        EXPECT_EQ(halbrin::moduleFile({{}, {}, "other.so"}), "other.so");
    }
    {
        const ModuleVariable named("no-such-dir/halbrin.so");
        EXPECT_EQ(halbrin::moduleFile(), "no-such-dir/halbrin.so");
        // The exact search needs no module; the walk does.
        EXPECT_EQ(mesh.findSimplex(queries).simplex, (std::vector<int64_t>{0}));
        const std::string e = errorOf([&] { mesh.findSimplex(queries, {Order::input, false, ""}); });
        EXPECT_NE(e.find("no-such-dir/halbrin.so"), std::string::npos) << e;
        EXPECT_TRUE(e.ends_with(" (named by HALBRIN_MODULE)")) << e;
        // The option comes first.
        EXPECT_EQ(mesh.findSimplex(queries, opts()).simplex, (std::vector<int64_t>{0}));
    }
    {
        const ModuleVariable empty("");  // as if unset
        EXPECT_EQ(normal(halbrin::moduleFile()), normal(modulePath()));
    }
    const std::string missing = errorOf([&] { mesh.locate(queries, {Order::input, false, "no-such-dir/other.so"}); });
    EXPECT_NE(missing.find("no-such-dir/other.so"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("HALBRIN_MODULE"), std::string::npos) << missing;
}

// The front ends' default places: the first that exists, in their order;
// none, and the message names every place and how to name the module.
TEST(ModuleChoice, TheFirstPlaceThatExists) {
    namespace fs = std::filesystem;
    const fs::path there = modulePath();
    const fs::path absent = fs::path(there).replace_filename("no-such-module.so");
    EXPECT_EQ(halbrin::modules::firstModuleFile({absent, there, there.parent_path()}, "--module PATH"), there.string());
    EXPECT_EQ(halbrin::modules::firstModuleFile({there.parent_path(), there}, "--module PATH"),
              there.parent_path().string());
    const std::string none = errorOf([&] {
        halbrin::modules::firstModuleFile({absent, "b.so", "c.so"}, "--module PATH");
    });
    EXPECT_EQ(none,
              "cannot find the module: no file at " + absent.string() + ", b.so or c.so; name it with --module PATH");
}

// interpolate: a linear field over the square exactly, the vertices' own
// values at the vertices, the fill value outside, the nearest vertex's row,
// and a values table of the wrong size.
TEST(Face, Interpolate) {
    const halbrin::Mesh mesh(kSquarePoints, kSquareTriangles, 2);
    // Two columns: 1 + 2x + 3y and x - y, at the five points.
    std::vector<double> values;
    for (size_t v = 0; v < 5; ++v) {
        const double x = kSquarePoints[2 * v], y = kSquarePoints[2 * v + 1];
        values.insert(values.end(), {1 + 2 * x + 3 * y, x - y});
    }
    const std::vector<double> queries = {0.3, 0.1, 0.5, 0.5, 1, 1, 0.9, 0.6, 1.5, 0.5};
    const halbrin::Interpolated linear = mesh.interpolate(values, 2, queries, halbrin::Method::linear, -7, opts());
    EXPECT_EQ(linear.columns, 2);
    ASSERT_EQ(linear.values.size(), 10u);
    for (size_t q = 0; q < 4; ++q) {
        const double x = queries[2 * q], y = queries[2 * q + 1];
        EXPECT_NEAR(linear.values[2 * q], 1 + 2 * x + 3 * y, 1e-15) << q;
        EXPECT_NEAR(linear.values[2 * q + 1], x - y, 1e-15) << q;
    }
    EXPECT_EQ(linear.values[2], values[8]);  // at the centre, vertex 4: its values as they are
    EXPECT_EQ(linear.values[4], values[4]);  // at the corner (1, 1)
    EXPECT_EQ(linear.values[8], -7);         // outside
    EXPECT_EQ(linear.values[9], -7);
    EXPECT_EQ(linear.completed, 4);  // the queries inside

    // The same as locate's coordinates weighting the vertex values.
    const halbrin::Location at = mesh.locate(queries, opts());
    for (size_t q = 0; q < 4; ++q) {
        double sum = 0;
        for (size_t j = 0; j < 3; ++j)
            sum += at.barycentric[3 * q + j] *
                   values[2 * static_cast<size_t>(kSquareTriangles[static_cast<size_t>(at.simplex[q]) * 3 + j])];
        EXPECT_NEAR(linear.values[2 * q], sum, 1e-15) << q;
    }

    const halbrin::Interpolated nearest = mesh.interpolate(values, 2, queries, halbrin::Method::nearest, -7, opts());
    const halbrin::NearestVertex vertex = mesh.nearestVertex(queries, opts());
    for (size_t q = 0; q < 5; ++q) {
        EXPECT_EQ(nearest.values[2 * q], values[2 * static_cast<size_t>(vertex.vertex[q])]) << q;
        EXPECT_EQ(nearest.values[2 * q + 1], values[2 * static_cast<size_t>(vertex.vertex[q]) + 1]) << q;
    }
    const halbrin::Interpolated nan =
        mesh.interpolate(values, 2, std::vector<double>{kNaN, 0.5}, halbrin::Method::nearest, -7, opts());
    EXPECT_EQ(nan.values, (std::vector<double>{-7, -7}));

    EXPECT_EQ(errorOf([&] { mesh.interpolate(std::vector<double>(9), 2, queries); }),
              "interpolate: values has 9 values, not a row of 2 columns for each of the 5 points (row-major, in "
              "the order of the points)");
    EXPECT_EQ(errorOf([&] { mesh.interpolate(values, 0, queries); }),
              "interpolate: values has 10 values, not a row of 0 columns for each of the 5 points (row-major, in "
              "the order of the points)");
    EXPECT_EQ(
        errorOf([&] { mesh.interpolate(values, 2, std::vector<double>{0.5}, halbrin::Method::linear, 0, opts()); }),
        "interpolate: queries has 1 value, not a whole number of 2-D queries: each query needs one "
        "coordinate per dimension of the mesh");
}

}  // namespace
}  // namespace halbrin_test
