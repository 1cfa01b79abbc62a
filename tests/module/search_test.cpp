// search_test.cpp: the search on small meshes whose answers are known by hand.
//
// The worked examples of the descent, the containment test and the driver; the
// order of the search, seen through the number of containment tests a call
// makes (each test is a fixed number of host operations); the acceptance
// tolerance; NaN distances; dim 0 and the one warning; vertex numbers the
// host's index builder refuses.
#include "support/halbrin_call.h"
#include "support/meshes.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halbrin_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr char kNotConverged[] = "One or more points did not converge.";

Mesh unitSquare() { return mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}}); }

// Two triangles with no vertex in common; every descent starts in the first.
Mesh disconnected() {
    return mesh({{0, 0}, {1, 0}, {0, 1}, {-100, -100}, {100, -100}, {0, 100}}, {{1, 2, 3}, {4, 5, 6}});
}

// The query (2.9, 1) lies in triangle 3 (a b c), and vertex 4 = V (3.3, 1.3)
// outside it is nearest: the descent from b = vertex 2 stops at V, no triangle
// around V holds the query, and the ring offers c (squared distance 1.81)
// before b (2.21). c's triangles are 1 and 3; b's are 1, 2 and 3.
Mesh ringMesh() { return mesh({{0, 0}, {4, 0}, {2, 2}, {3.3, 1.3}, {5, 1.5}}, {{2, 4, 3}, {2, 5, 4}, {1, 2, 3}}); }

// The query (0.3, 0.3) lies in triangle 3 only, around W2 = vertex 3 but not
// around the nearest vertex V = 1. V's neighbours W1 = 2 and W2 are at the same
// squared distance 0.58; the ring takes W1, met first, and only then W2.
Mesh ringTieMesh() {
    return mesh({{0, 0}, {1, 0}, {0, 1}, {1, -1}, {-1, 1}, {0.6, 0.2}, {0.2, 0.2}}, {{1, 2, 4}, {1, 5, 3}, {3, 6, 7}});
}

// The same within one triangle: W1 = 2 and W2 = 3 of triangle 1 are both at
// 1.16 from (0, 0.3), which lies in triangle 2 around W2 only.
Mesh ringColumnTieMesh() { return mesh({{0, 0}, {1, -0.1}, {-1, -0.1}, {1, 1}, {0.2, 0.2}}, {{1, 2, 3}, {3, 4, 5}}); }

// Two places where a descent towards (9.4, -0.1) can stop: from vertex 1 it
// moves to vertex 2 (first improvement in triangle 1) and stops there; from
// vertex 5 it reaches vertex 3 (in triangle 2, which holds the query).
Mesh twoMinimaMesh() {
    return mesh({{0, 0}, {1, 3}, {9.5, 0}, {-5, 5}, {5, -10}, {12, -5}}, {{1, 2, 4}, {3, 5, 1}, {3, 6, 5}});
}

// Mode 0 coordinates are compared to this; everything else exactly.
constexpr double kCoordTolerance = 1e-12;

struct Example {
    const char* name;
    Mesh mesh;
    Dense queries;
    double mode;
    std::vector<double> index;
    std::vector<double> second;  // coordinates (mode 0) or squared distances (mode 1)
};

void expectExample(const Example& e) {
    SCOPED_TRACE(e.name);
    const int32_t numOutputs = e.second.empty() ? 1 : 2;
    const korvex::CallResult r = locate(e.mesh, e.queries, e.mode, numOutputs);
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_TRUE(r.warnings.empty());
    const std::vector<double> index = outputValues(r, 0);
    EXPECT_TRUE(sameDoubles(index, e.index)) << "index " << ::testing::PrintToString(index);
    if (e.second.empty()) return;
    const std::vector<double> second = outputValues(r, 1);
    ASSERT_EQ(second.size(), e.second.size());
    for (size_t i = 0; i < second.size(); ++i) {
        if (std::isnan(e.second[i])) {
            EXPECT_TRUE(std::isnan(second[i])) << "element " << i;
        } else if (e.mode == 0) {
            EXPECT_NEAR(second[i], e.second[i], kCoordTolerance) << "element " << i;
        } else {
            EXPECT_EQ(second[i], e.second[i]) << "element " << i;
        }
    }
}

TEST(WorkedExamples, AnswersKnownByHand) {
    const Example examples[] = {
        {"typical call: simplex 1 fails, the triangles around the nearest vertex hold it",
         unitSquare(),
         fromColumns({{0.25, 0.75}}),
         0,
         {2},
         {0.25, 0.25, 0.5}},
        {"first improvement: vertex 2 at 90 although vertex 3 is at 0.25",
         mesh({{0, 0}, {1, 3}, {9.5, 0}, {-5, 5}, {5, -10}}, {{1, 2, 4}, {1, 3, 5}}),
         fromColumns({{10, 0}}),
         1,
         {2},
         {90}},
        {"tie decided by scan order: (1 2 4) first",
         mesh({{0, 0}, {1, 1}, {1, -1}, {-3, 0}}, {{1, 2, 4}, {1, 3, 4}}),
         fromColumns({{2, 0}}),
         1,
         {2},
         {2}},
        {"tie decided by scan order: (1 3 4) first",
         mesh({{0, 0}, {1, 1}, {1, -1}, {-3, 0}}, {{1, 3, 4}, {1, 2, 4}}),
         fromColumns({{2, 0}}),
         1,
         {3},
         {2}},
        {"just outside an edge, within the tolerance, coordinate delivered unchanged",
         unitSquare(),
         fromColumns({{0.5, -1e-9}}),
         0,
         {1},
         {0.5, 0.500000001, -1e-9}},
        {"outside an edge by more than the tolerance",
         unitSquare(),
         fromColumns({{0.5, -1e-7}}),
         0,
         {kNaN},
         {kNaN, kNaN, kNaN}},
        {"query at a vertex of the remembered simplex", unitSquare(), fromColumns({{1, 1}}), 0, {1}, {0, 0, 1}},
        {"disconnected triangles, mode 0: the walk never leaves the first",
         disconnected(),
         fromColumns({{0.6, 0.6}, {50, -50}}),
         0,
         {kNaN, kNaN},
         {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}},
        {"disconnected triangles, mode 2", disconnected(), fromColumns({{0.6, 0.6}, {50, -50}}), 2, {kNaN, kNaN}, {}},
        {"disconnected triangles, mode 1 stays in the first", disconnected(), fromColumns({{50, -50}}), 1, {2}, {4901}},
        {"a vertex in no simplex is never reported",
         mesh({{0, 0}, {1, 0}, {0, 1}, {5, 5}}, {{1, 2, 3}}),
         fromColumns({{5, 5}}),
         1,
         {2},
         {41}},
        {"the triangles around a vertex are tried in ascending order: (1 2 3) first",
         mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 0.5}}, {{1, 4, 5}, {1, 2, 3}, {1, 3, 4}}),
         fromColumns({{0.5, 0.5}}),
         0,
         {2},
         {0.5, 0, 0.5}},
        {"the triangles around a vertex are tried in ascending order: (1 3 4) first",
         mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 0.5}}, {{1, 4, 5}, {1, 3, 4}, {1, 2, 3}}),
         fromColumns({{0.5, 0.5}}),
         0,
         {2},
         {0.5, 0.5, 0}},
        {"found by the ring around the nearest vertex",
         ringMesh(),
         fromColumns({{2.9, 1}}),
         0,
         {3},
         {0.025, 0.475, 0.5}},
        {"a simplex stored in another vertex order gives the coordinates in that order",
         mesh({{0, 0}, {1, 0}, {0, 1}}, {{3, 1, 2}}),
         fromColumns({{0.25, 0.5}}),
         0,
         {1},
         {0.5, 0.25, 0.25}},
        {"1-D: a segment", mesh({{0}, {2}}, {{1, 2}}), fromColumns({{0.5}}), 0, {1}, {0.75, 0.25}},
    };
    for (const Example& e : examples) expectExample(e);
}

// A query on the edge shared by two triangles goes to whichever is tested
// first; after a query, the simplex it was found in is tested first.
TEST(WorkedExamples, RememberedSimplexDecidesSharedEdges) {
    const Mesh m = unitSquare();
    // (0.25, 0.75) is found in triangle 2, which then holds the diagonal point.
    const korvex::CallResult r = locate(m, fromColumns({{0.25, 0.75}, {0.5, 0.5}}), 2, 1);
    EXPECT_TRUE(sameDoubles(outputValues(r, 0), {2, 2}));
    // Fresh call: triangle 1 is tested first.
    const korvex::CallResult fresh = locate(m, fromColumns({{0.5, 0.5}}), 2, 1);
    EXPECT_TRUE(sameDoubles(outputValues(fresh, 0), {1}));
}

// The order of the search, counted in containment tests. fixed: operations of
// the same call without queries; perTest: of one containment test.
class SearchOrder : public ::testing::Test {
protected:
    struct Costs {
        int64_t fixed;
        int64_t perTest;
    };
    // The first query of a call is tested against simplex 1 first; a query in
    // simplex 1 costs exactly one test.
    static Costs costsFor(const Mesh& m, const Dense& inSimplex1, double mode) {
        const korvex::CallResult none = locate(m, zeros(m.dim, 0), mode, 2);
        const korvex::CallResult one = locate(m, inSimplex1, mode, 2);
        EXPECT_TRUE(sameDoubles(outputValues(one, 0), {1}));
        return {none.accounting.operations, one.accounting.operations - none.accounting.operations};
    }
};

TEST_F(SearchOrder, ContainmentTestsPerQuery) {
    const Costs square = costsFor(unitSquare(), fromColumns({{0.9, 0.1}}), 0);
    const Costs apart = costsFor(disconnected(), fromColumns({{0.1, 0.1}}), 0);
    const Costs ring = costsFor(ringMesh(), fromColumns({{3.2, 1.1}}), 0);
    const Costs tie = costsFor(ringTieMesh(), fromColumns({{0.5, -0.2}}), 0);
    const Costs columnTie = costsFor(ringColumnTieMesh(), fromColumns({{0, -0.05}}), 0);
    const Costs minima = costsFor(twoMinimaMesh(), fromColumns({{0.2, 2}}), 0);
    ASSERT_GT(square.perTest, 0);
    const struct {
        const char* name;
        Mesh mesh;
        Costs costs;
        Dense queries;
        std::vector<double> index;
        int64_t tests;
    } cases[] = {
        // simplex 1, then triangle 2 around vertex 4.
        {"typical call", unitSquare(), square, fromColumns({{0.25, 0.75}}), {2}, 2},
        // The second query is answered by the remembered simplex alone.
        {"two equal queries", unitSquare(), square, fromColumns({{0.25, 0.75}, {0.25, 0.75}}), {2, 2}, 3},
        // Per query: the remembered simplex, the one triangle around vertex 2,
        // then that triangle again for each of the two neighbours the ring
        // offers; the ring ends with the centre, and nothing is found. The
        // second query sees the stamps of the first as unvisited.
        {"ring exhausted twice", disconnected(), apart, fromColumns({{0.6, 0.6}, {50, -50}}), {kNaN, kNaN}, 8},
        // simplex 1; triangles 1 and 2 around V; ring: c first, triangles 1, 3.
        {"ring offers the nearest neighbour first", ringMesh(), ring, fromColumns({{2.9, 1}}), {3}, 5},
        {"ring, then the remembered simplex", ringMesh(), ring, fromColumns({{2.9, 1}, {2.9, 1}}), {3, 3}, 6},
        // NaN query: nothing compares, the descent stays on b; b's three
        // triangles fail; every NaN distance is taken, so the ring offers the
        // last unstamped vertex of each scan: c (2 tests), a (1), V (2), e (1),
        // and triangle 2 is the last tested. The next query: triangle 2 (1),
        // descent b -> V, V's two triangles, then c's 1 and 3: 5 tests.
        {"NaN query, then the search goes on from where it ended",
         ringMesh(),
         ring,
         fromColumns({{kNaN, kNaN}, {2.9, 1}}),
         {kNaN, 3},
         15},
        // The failed query's last test was triangle 2: it is tried first next.
        {"a failed query leaves the last simplex tested to the next",
         ringMesh(),
         ring,
         fromColumns({{kNaN, kNaN}, {4.1, 0.95}}),
         {kNaN, 2},
         11},
        // simplex 1; V's triangles 1 and 2; ring: W1's triangle 1, then W2's
        // triangles 2 and 3.
        {"ring ties keep the neighbour met first", ringTieMesh(), tie, fromColumns({{0.3, 0.3}}), {3}, 6},
        {"ring ties within a triangle keep the earlier vertex column",
         ringColumnTieMesh(),
         columnTie,
         fromColumns({{0, 0.3}}),
         {2},
         5},
        // First query: outside, nearest vertex 1; simplex 1, vertex 1's two
        // triangles, then the ring offers 2 (1 test), 4 (1), 3 (2), 5 (2), and
        // triangle 3 is the last tested: 9 tests. Second query: triangle 3
        // fails; the descent starts at vertex 1 (the first query's nearest
        // vertex, not the last one the ring offered) and stops at vertex 2;
        // triangle 1; ring: vertex 1, triangles 1 and 2: 4 tests.
        {"the next descent starts at the nearest vertex, not where the ring went",
         twoMinimaMesh(),
         minima,
         fromColumns({{-0.3, -0.2}, {9.4, -0.1}}),
         {kNaN, 2},
         13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r = locate(c.mesh, c.queries, 0, 2);
        EXPECT_TRUE(sameDoubles(outputValues(r, 0), c.index)) << ::testing::PrintToString(outputValues(r, 0));
        EXPECT_EQ(testsMade(r, c.costs.fixed, c.costs.perTest), c.tests);
        const korvex::CallResult indexOnly = locate(c.mesh, c.queries, 2, 1);
        EXPECT_TRUE(sameDoubles(outputValues(indexOnly, 0), c.index));
    }
}

// Mode 1 makes no containment test and the descent no host call: the
// operations do not depend on the number of queries.
TEST_F(SearchOrder, NearestVertexModeMakesNoHostCallsPerQuery) {
    const Mesh m = squareGrid(6, 5, 0.2, 7);
    const korvex::CallResult none = locate(m, zeros(2, 0), 1, 2);
    const korvex::CallResult many = locate(m, randomQueries(2, 200, -1, 7, 11), 1, 2);
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many.accounting.operations, none.accounting.operations);
    EXPECT_EQ(many.accounting.arraysCreated, none.accounting.arraysCreated);
}

// Coordinates down to baryTol = -(dim+1)*sqrt(eps) pass, the next double
// below fails. In the unit simplex the last coordinate of the query is exactly
// the last barycentric coordinate, so the tolerance is hit exactly.
TEST(Tolerance, BaryTolPerDimension) {
    EXPECT_EQ(baryTolFor(2), -4.470348358154297e-08);
    EXPECT_EQ(baryTolFor(3), -5.960464477539063e-08);
    const struct {
        Mesh mesh;
        std::vector<double> inside;  // all but the last coordinate of the query
    } cases[] = {
        {mesh({{0}, {1}}, {{1, 2}}), {}},
        {mesh({{0, 0}, {1, 0}, {0, 1}}, {{1, 2, 3}}), {0.25}},
        {mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 2, 3, 4}}), {0.25, 0.25}},
    };
    for (const auto& c : cases) {
        const int32_t dim = c.mesh.dim;
        const double tol = baryTolFor(dim);
        for (double last : {tol, std::nextafter(tol, -kInf)}) {
            SCOPED_TRACE("dim " + std::to_string(dim) + ", last coordinate " + std::to_string(last));
            Dense q = zeros(dim, 1);
            for (size_t k = 0; k < c.inside.size(); ++k) q.data[k] = c.inside[k];
            q.data[static_cast<size_t>(dim - 1)] = last;
            const korvex::CallResult r = locate(c.mesh, q, 0, 2);
            const std::vector<double> coords = outputValues(r, 1);
            ASSERT_EQ(coords.size(), sz(dim) + 1);
            if (last == tol) {
                EXPECT_TRUE(sameDoubles(outputValues(r, 0), {1}));
                EXPECT_EQ(coords.back(), tol);
            } else {
                EXPECT_TRUE(std::isnan(outputValues(r, 0)[0]));
            }
        }
    }
}

// NaN distances (a NaN coordinate, or infinities of one sign in one coordinate)
// never move the descent; every call still ends, and in mode 1 reports a vertex
// the walk reached with the squared distance measured for it.
TEST(NaNDistances, EveryCallEndsAndReportsAReachedVertex) {
    const struct {
        const char* name;
        Mesh mesh;
        Dense queries;
        std::vector<double> vertices;  // mode 1
    } cases[] = {
        {"NaN query, then a regular one", unitSquare(), fromColumns({{kNaN, 0.5}, {0.9, 0.1}}), {1, 2}},
        {"infinite query", unitSquare(), fromColumns({{kInf, 0}, {-kInf, kNaN}}), {1, 1}},
        {"NaN start vertex", mesh({{kNaN, 0}, {1, 0}, {0, 1}}, {{1, 2, 3}}), fromColumns({{0.9, 0.1}}), {1}},
        {"NaN neighbour is never moved to",
         mesh({{0, 0}, {kNaN, 0}, {0, 1}}, {{1, 2, 3}}),
         fromColumns({{0.1, 0.9}}),
         {3}},
        {"infinite vertex and query", mesh({{kInf, 0}, {1, 0}, {0, 1}}, {{1, 2, 3}}), fromColumns({{kInf, 0}}), {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult nearest = locate(c.mesh, c.queries, 1, 2);
        const std::vector<double> vertex = outputValues(nearest, 0);
        const std::vector<double> distance = outputValues(nearest, 1);
        EXPECT_TRUE(sameDoubles(vertex, c.vertices)) << ::testing::PrintToString(vertex);
        for (size_t q = 0; q < vertex.size(); ++q) {
            const double expected =
                squaredDistance(c.mesh, c.queries, static_cast<int32_t>(q), static_cast<int32_t>(vertex[q]) - 1);
            EXPECT_TRUE(sameDoubles({distance[q]}, {expected})) << "query " << q;
        }
        for (double mode : {0.0, 2.0}) {
            const korvex::CallResult r = locate(c.mesh, c.queries, mode, 2);
            EXPECT_TRUE(r.ok());
            // Whatever the host's solver says about such systems is its own;
            // the search itself has no budget trouble here.
            for (const korvex::Warning& w : r.warnings) EXPECT_NE(w.text, kNotConverged);
        }
    }
}

// With dim 0 every distance is 0 and every containment test succeeds. A start
// vertex that is every simplex alone uses the descent's budget up exactly: the
// warning, once per call however many queries, and again in the next call.
TEST(Convergence, DimZeroWarnsOncePerCall) {
    const Dense x = zeros(0, 3);
    const Dense queries = zeros(0, 4);
    const Dense alone = fromColumns({{1, 1, 1}});
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        const korvex::CallResult r = callHalbrin({x, alone, queries, scalar(1)}, 2);
        EXPECT_TRUE(sameDoubles(outputValues(r, 0), {1, 1, 1, 1}));
        EXPECT_TRUE(sameDoubles(outputValues(r, 1), {0, 0, 0, 0}));
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0].text, kNotConverged);
        EXPECT_EQ(r.warnings[0].count, 1);
    }
    const korvex::CallResult located = callHalbrin({x, alone, queries, scalar(0)}, 2);
    EXPECT_TRUE(sameDoubles(outputValues(located, 0), {1, 1, 1, 1}));
    EXPECT_TRUE(sameDoubles(outputValues(located, 1), {1, 1, 1, 1}));
    EXPECT_TRUE(located.warnings.empty());
    // One simplex of another vertex leaves budget: no warning.
    const korvex::CallResult mixed = callHalbrin({x, fromColumns({{1, 2, 1}}), queries, scalar(1)}, 2);
    EXPECT_TRUE(sameDoubles(outputValues(mixed, 0), {1, 1, 1, 1}));
    EXPECT_TRUE(mixed.warnings.empty());
}

// Vertex numbers that are not whole numbers from 1 to numPoints: the host's
// index builder refuses them and the call ends with the host's error; nothing
// of the call stays live (checked by callHalbrin).
TEST(VertexNumbers, InvalidOnesEndTheCallInTheIndexBuilder) {
    const Dense x = fromColumns({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const std::string moduleMessages[] = {"Too many input arguments.",    "Not enough input arguments.",
                                          "Too many output arguments.",   "X and XI must be in the same dimension.",
                                          "Not a proper TRIANGLE input.", "point to triangle matrix must be sparse."};
    for (double bad : {1.5, 0.0, -1.0, 5.0, 1e300, kNaN, kInf, -kInf}) {
        for (double mode : {0.0, 1.0, 2.0}) {
            for (int32_t numQueries : {0, 2}) {
                SCOPED_TRACE("vertex number " + std::to_string(bad) + ", mode " + std::to_string(mode) + ", " +
                             std::to_string(numQueries) + " queries");
                Dense table = fromRows({{1, 2, 3}, {1, 3, 4}});
                table.data[3] = bad;  // row 2, column 2
                const korvex::CallResult r = callHalbrin({x, table, zeros(2, numQueries), scalar(mode)}, 2);
                ASSERT_FALSE(r.ok());
                for (const std::string& ours : moduleMessages) EXPECT_NE(*r.error, ours);
            }
        }
    }
    // No vertices at all: every vertex number is out of range.
    const korvex::CallResult r = callHalbrin({zeros(2, 0), fromRows({{1, 2, 3}}), zeros(2, 1), scalar(0)}, 2);
    EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace halbrin_test
