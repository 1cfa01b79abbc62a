// kernels_test.cpp: the worked examples of the incidence index, the descent and
// the containment test, run on the kernels themselves (through the probe).
#include "probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace search_test {
namespace {

using halbrin_test::fromColumns;
using halbrin_test::mesh;
using halbrin_test::zeros;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

TEST(Incidence, ColumnsListTheSimplicesAroundEachVertexAscending) {
    // Vertex 1 lies in simplices 0 and 1, vertex 2 in 0, vertex 3 in both,
    // vertex 4 in 1 only; vertex 5 in none; a row naming a vertex twice is
    // listed once.
    const Mesh m = mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {5, 5}}, {{1, 2, 3}, {1, 3, 4}, {4, 4, 1}});
    const korvex::CallResult r = probe(m, zeros(2, 0), {4}, 2);
    EXPECT_TRUE(same(values(r, 0), {0, 1, 2, 0, 0, 1, 1, 2}));
    EXPECT_TRUE(same(values(r, 1), {0, 3, 4, 6, 8, 8}));
}

TEST(Descent, WorkedExamples) {
    // First improvement, not best: from vertex 1 (100) the walk meets vertex 2
    // (90) first and stops there, although vertex 3 lies at 0.25.
    const Mesh firstImprovement = mesh({{0, 0}, {1, 3}, {9.5, 0}, {-5, 5}, {5, -10}}, {{1, 2, 4}, {1, 3, 5}});
    const Dense tiePoints = fromColumns({{2, 0}});
    const struct {
        const char* name;
        Mesh mesh;
        Dense queries;
        double start;
        std::vector<double> vertex;
        std::vector<double> distance;
    } cases[] = {
        {"first improvement", firstImprovement, fromColumns({{10, 0}}), 1, {2}, {90}},
        // Ties decide by scan order: the first of two vertices at 2 is kept.
        {"tie, triangle (1 2 4) first",
         mesh({{0, 0}, {1, 1}, {1, -1}, {-3, 0}}, {{1, 2, 4}, {1, 3, 4}}),
         tiePoints,
         1,
         {2},
         {2}},
        {"tie, triangle (1 3 4) first",
         mesh({{0, 0}, {1, 1}, {1, -1}, {-3, 0}}, {{1, 3, 4}, {1, 2, 4}}),
         tiePoints,
         1,
         {3},
         {2}},
        // Already nearer than every neighbour; a query on a vertex; a start in
        // no simplex (empty column) stays where it is.
        {"start is nearest", firstImprovement, fromColumns({{0.5, 0.5}}), 1, {1}, {0.5}},
        {"query on a vertex", firstImprovement, fromColumns({{-5, 5}}), 1, {4}, {0}},
        {"start in no simplex",
         mesh({{0, 0}, {1, 0}, {0, 1}, {9, 9}}, {{1, 2, 3}}),
         fromColumns({{0, 0}}),
         4,
         {4},
         {162}},
        // Every neighbour as near as the start: no move.
        {"neighbours as near", mesh({{0, 0}, {2, 0}, {0, 2}}, {{1, 2, 3}}), fromColumns({{1, 1}}), 1, {1}, {2}},
        // A NaN query never moves the walk.
        {"NaN query", firstImprovement, fromColumns({{kNaN, 0}}), 1, {1}, {kNaN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r = probe(c.mesh, c.queries, {1, c.start}, 2);
        EXPECT_TRUE(same(values(r, 0), c.vertex)) << ::testing::PrintToString(values(r, 0));
        EXPECT_TRUE(same(values(r, 1), c.distance)) << ::testing::PrintToString(values(r, 1));
        EXPECT_TRUE(r.warnings.empty());
    }
}

// dim 0: every distance is 0.0; a start that lies in every simplex uses up
// the budget in its one pass, and the warning is given once in the call.
TEST(Descent, UsedUpBudgetWarnsOncePerCall) {
    const Mesh m{0, zeros(0, 2), fromColumns({{1, 1, 1}})};
    const korvex::CallResult r = probe(m, zeros(0, 3), {1, 1}, 2);
    EXPECT_TRUE(same(values(r, 0), {1, 1, 1}));
    EXPECT_TRUE(same(values(r, 1), {0, 0, 0}));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].text, "One or more points did not converge.");
    EXPECT_EQ(r.warnings[0].count, 1);
}

TEST(Containment, WorkedExamples) {
    const Mesh square = mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}});
    const double u = -7;  // left untouched
    const struct {
        const char* name;
        Mesh mesh;
        Dense queries;
        double simplex;
        bool withCoordinates;
        std::vector<double> holds;
        std::vector<double> coordinates;
    } cases[] = {
        // Just outside a face, above the tolerance: accepted, the negative
        // coordinate delivered as it is.
        {"just outside, within the tolerance",
         square,
         fromColumns({{0.5, -1e-9}}),
         1,
         true,
         {1},
         {0.5, 0.500000001, -1e-9}},
        // Below -3*2^-26 in 2-D: rejected by both, coordinates untouched.
        {"beyond the tolerance, triangle 1", square, fromColumns({{0.5, -1e-7}}), 1, true, {0}, {u, u, u}},
        {"beyond the tolerance, triangle 2", square, fromColumns({{0.5, -1e-7}}), 2, true, {0}, {u, u, u}},
        {"at a vertex", square, fromColumns({{1, 1}}), 2, true, {1}, {0, 1, 0}},
        {"on the shared face", square, fromColumns({{0.5, 0.5}}), 2, true, {1}, {0.5, 0.5, 0}},
        {"no place for coordinates",
         square,
         fromColumns({{0.9, 0.1}, {0.1, 0.9}}),
         1,
         false,
         {1, 0},
         {u, u, u, u, u, u}},
        {"NaN query", square, fromColumns({{kNaN, 0.5}}), 1, true, {0}, {u, u, u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r = probe(c.mesh, c.queries, {3, c.simplex, c.withCoordinates ? 1.0 : 0.0}, 2);
        EXPECT_TRUE(same(values(r, 0), c.holds)) << ::testing::PrintToString(values(r, 0));
        // To the solver's precision; the untouched ones exactly.
        const std::vector<double> coordinates = values(r, 1);
        ASSERT_EQ(coordinates.size(), c.coordinates.size());
        for (size_t i = 0; i < coordinates.size(); ++i) {
            EXPECT_NEAR(coordinates[i], c.coordinates[i], 1e-12) << "element " << i;
            EXPECT_EQ(coordinates[i] == u, c.coordinates[i] == u) << "element " << i;
        }
    }
}

// dim 0: A and b are 1-by-1 and hold 1.0, so every test succeeds with 1.
TEST(Containment, DimZeroAlwaysHolds) {
    const Mesh m{0, zeros(0, 2), fromColumns({{1, 2}})};
    const korvex::CallResult r = probe(m, zeros(0, 2), {3, 2, 1}, 2);
    EXPECT_TRUE(same(values(r, 0), {1, 1}));
    EXPECT_TRUE(same(values(r, 1), {1, 1}));
}

}  // namespace
}  // namespace search_test
