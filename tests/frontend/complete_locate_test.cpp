// Tests of completeLocate: what the module's walk missed is found, in the
// lowest-numbered simplex that the module's own rule accepts, with the
// coordinates the host's solver gives; what the module found stays.
#include "halbrin/complete.h"
#include "support.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>

namespace halbrin_test {
namespace {

using halbrin::complete::completeLocate;

const double kNaN = std::nan("");

// The two triangles far apart: every walk starts in triangle 1 and never
// leaves its three vertices.
Mesh disconnected() {
    return mesh({{0, 0}, {1, 0}, {0, 1}, {-100, -100}, {100, -100}, {0, 100}}, {{1, 2, 3}, {4, 5, 6}});
}

TEST(CompleteLocate, DisconnectedTrianglesAreFoundInTheSecond) {
    const Mesh m = disconnected();
    const Dense queries = fromColumns({{0.6, 0.6}, {50, -50}});
    for (const double mode : {0.0, 2.0}) {
        Answers a = moduleAnswers(m, queries, mode);
        ASSERT_EQ(a.index.size(), 2u);
        EXPECT_TRUE(std::isnan(a.index[0]) && std::isnan(a.index[1])) << "mode " << mode;
        double* coords = mode == 0 ? a.second.data() : nullptr;
        EXPECT_EQ(completeLocate(viewOf(m), viewOf(queries), a.index.data(), coords), 2) << "mode " << mode;
        EXPECT_EQ(a.index, (std::vector<double>{2, 2})) << "mode " << mode;
        if (mode != 0) continue;
        for (int32_t q = 0; q < 2; ++q) {
            std::vector<double> lambda;
            ASSERT_EQ(lowestHolding(m, queries, q, lambda), 1);
            for (int32_t j = 0; j < 3; ++j) EXPECT_TRUE(sameBits(a.second[sz(q) * 3 + sz(j)], lambda[sz(j)])) << q;
        }
    }
}

struct HoledMesh {
    const char* name;
    std::function<Mesh()> make;
    int32_t dim;
    double low, high;  // queries drawn from this box in every coordinate
};

// Meshes with an obstacle the walk runs into: a wall cut out of a grid of
// squares (2-D) or cubes (3-D), leaving a narrow passage, and the two far-
// apart triangles. The queries come in random order, so consecutive queries
// often lie on either side of the wall.
const HoledMesh kHoled[] = {
    {"square grid with a wall",
     [] {
         const Mesh g = squareGrid(16, 16, 0.2, 7);
         return keepSimplices(g, [&](int32_t s) {
             const auto c = centroid(g, s);
             return !(c[0] > 7 && c[0] < 9 && c[1] < 14);
         });
     },
     2, -1, 17},
    {"cube grid with a wall",
     [] {
         const Mesh g = cubeGrid(6, 0.1, 11);
         return keepSimplices(g, [&](int32_t s) {
             const auto c = centroid(g, s);
             return !(c[0] > 2 && c[0] < 4 && c[1] < 5);
         });
     },
     3, -0.5, 6.5},
    {"disconnected triangles", disconnected, 2, -110, 110},
};

TEST(CompleteLocate, FillsEveryMissWithTheLowestHoldingSimplexAndKeepsTheModulesAnswers) {
    for (const HoledMesh& h : kHoled) {
        const Mesh m = h.make();
        const Dense queries = randomQueries(h.dim, 400, h.low, h.high, 3);
        const Answers before = moduleAnswers(m, queries, 0);
        Answers after = before;
        const int64_t found = completeLocate(viewOf(m), viewOf(queries), after.index.data(), after.second.data());

        const size_t n = sz(h.dim) + 1;
        int64_t missedInside = 0;
        for (int32_t q = 0; q < queries.cols; ++q) {
            const std::string where = std::string(h.name) + ", query " + std::to_string(q);
            if (!std::isnan(before.index[sz(q)])) {
                EXPECT_TRUE(sameBits(after.index[sz(q)], before.index[sz(q)])) << where;
                for (size_t j = 0; j < n; ++j)
                    EXPECT_TRUE(sameBits(after.second[sz(q) * n + j], before.second[sz(q) * n + j])) << where;
                continue;
            }
            std::vector<double> lambda;
            const int32_t s = lowestHolding(m, queries, q, lambda);
            if (s < 0) {
                EXPECT_TRUE(std::isnan(after.index[sz(q)])) << where;
                for (size_t j = 0; j < n; ++j) EXPECT_TRUE(std::isnan(after.second[sz(q) * n + j])) << where;
                continue;
            }
            ++missedInside;
            EXPECT_EQ(after.index[sz(q)], s + 1) << where;
            for (size_t j = 0; j < n; ++j) EXPECT_TRUE(sameBits(after.second[sz(q) * n + j], lambda[j])) << where;
            EXPECT_LT(reconstructionError(m, queries, q, s, lambda.data()), 1e-9) << where;
        }
        EXPECT_EQ(found, missedInside) << h.name;
        // Otherwise the mesh does not test what it is meant to.
        EXPECT_GT(missedInside, 0) << h.name << ": the walk missed nothing";
    }
}

// A square far from triangle 1, split along its diagonal, and queries the walk
// cannot reach: on the diagonal both halves hold the query and the lower
// number wins, whichever half it is.
TEST(CompleteLocate, OnASharedEdgeTheLowerNumberedSimplexWins) {
    struct Case {
        List second, third;  // triangles 2 and 3 (1-based vertex numbers)
    };
    const Case cases[] = {{{4, 6, 7}, {4, 5, 6}}, {{4, 5, 6}, {4, 6, 7}}};
    const Dense queries = fromColumns({{15, 15}, {12, 12}, {10, 10}});
    for (const Case& c : cases) {
        Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}, {10, 10}, {20, 10}, {20, 20}, {10, 20}}, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
        for (int32_t col = 0; col < 3; ++col) {
            m.simplices.data[sz(col) * 3 + 1] = c.second.begin()[col];
            m.simplices.data[sz(col) * 3 + 2] = c.third.begin()[col];
        }
        Answers a = moduleAnswers(m, queries, 0);
        EXPECT_EQ(completeLocate(viewOf(m), viewOf(queries), a.index.data(), a.second.data()), 3);
        EXPECT_EQ(a.index, (std::vector<double>{2, 2, 2}));
        // The first vertex of triangle 2 is (10,10), the third query.
        EXPECT_EQ(a.second[6], 1.0);
    }
}

// The module's tolerance, to the bit: just outside a face by less than
// (dim+1)*2^-26 is inside, by more is not.
TEST(CompleteLocate, AcceptsWithTheModulesToleranceAndDeliversTheNegativeCoordinate) {
    const Mesh m = mesh({{-50, -50}, {-49, -50}, {-50, -49}, {0, 0}, {1, 0}, {1, 1}, {0, 1}},
                        {{1, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    const Dense queries = fromColumns({{0.5, -1e-9}, {0.5, -1e-7}});
    Answers a = moduleAnswers(m, queries, 0);
    ASSERT_TRUE(std::isnan(a.index[0]) && std::isnan(a.index[1]));
    EXPECT_EQ(completeLocate(viewOf(m), viewOf(queries), a.index.data(), a.second.data()), 1);
    EXPECT_EQ(a.index[0], 2);
    EXPECT_TRUE(std::isnan(a.index[1]));
    EXPECT_LT(a.second[2], 0.0);
    EXPECT_GE(a.second[2], halbrin::complete::baryTolerance(2));
    EXPECT_DOUBLE_EQ(halbrin::complete::baryTolerance(2), -3.0 * std::ldexp(1.0, -26));
}

// Straight library calls with answers made up for the purpose.
TEST(CompleteLocate, LeavesWhatCannotBePlacedAndSkipsUnusableSimplices) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        List simplex;  // the one triangle, 1-based vertex numbers
        List query;
        double expect;  // 1-based simplex or NaN
    };
    const Case cases[] = {
        {"inside", {1, 2, 3}, {0.25, 0.25}, 1},
        {"outside", {1, 2, 3}, {2, 2}, kNaN},
        {"NaN coordinate", {1, 2, 3}, {kNaN, 0.25}, kNaN},
        {"infinite coordinate", {1, 2, 3}, {inf, 0.25}, kNaN},
        {"vertex number 0", {0, 2, 3}, {0.25, 0.25}, kNaN},
        {"vertex number beyond the points", {1, 2, 5}, {0.25, 0.25}, kNaN},
        {"fractional vertex number", {1, 2.5, 3}, {0.25, 0.25}, kNaN},
        {"NaN vertex number", {1, kNaN, 3}, {0.25, 0.25}, kNaN},
        {"vertex with an infinite coordinate", {1, 2, 4}, {0.25, 0.25}, kNaN},
    };
    for (const Case& c : cases) {
        const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}, {inf, 0}}, {c.simplex});
        const Dense queries = fromColumns({c.query});
        double index = kNaN;
        std::vector<double> coords(3, kNaN);
        const int64_t found = completeLocate(viewOf(m), viewOf(queries), &index, coords.data());
        EXPECT_EQ(found, std::isnan(c.expect) ? 0 : 1) << c.name;
        EXPECT_TRUE(std::isnan(c.expect) ? std::isnan(index) : index == c.expect) << c.name;
        if (std::isnan(c.expect)) {
            for (const double x : coords) EXPECT_TRUE(std::isnan(x)) << c.name;
        }
    }
}

TEST(CompleteLocate, WithoutMissesNothingIsLookedAtOrWritten) {
    const Mesh m = disconnected();
    const Dense queries = fromColumns({{0.6, 0.6}, {50, -50}});
    // Answers that are wrong on purpose: the pass must not check them.
    std::vector<double> index{1, 1}, coords(6, 7.0);
    EXPECT_EQ(completeLocate(viewOf(m), viewOf(queries), index.data(), coords.data()), 0);
    EXPECT_EQ(index, (std::vector<double>{1, 1}));
    EXPECT_EQ(coords, std::vector<double>(6, 7.0));
    // No queries, or no simplices.
    EXPECT_EQ(completeLocate(viewOf(m), {0, nullptr}, nullptr, nullptr), 0);
    Mesh none = m;
    none.simplices = zeros(0, 3);
    index = {kNaN, kNaN};
    EXPECT_EQ(completeLocate(viewOf(none), viewOf(queries), index.data(), nullptr), 0);
}

}  // namespace
}  // namespace halbrin_test
