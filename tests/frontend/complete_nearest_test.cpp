// Tests of completeNearest: every query ends with the nearest vertex that some
// simplex names, the module's vertex kept wherever it is already as near as
// any, and the lowest-numbered one taken among equally near replacements.
#include "halbrin/complete.h"
#include "support.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace halbrin_test {
namespace {

using halbrin::complete::completeNearest;

// Random points and random simplices over them: overlapping, badly shaped,
// far from Delaunay, so the module's descent often stops at a vertex that is
// not the nearest. One point in ten is named by no simplex and must never be
// reported, even where it is the nearest point of all.
Mesh randomSimplices(int32_t dim, int32_t numPoints, int32_t numSimplices, uint32_t seed) {
    std::mt19937 rng(seed);
    Mesh m;
    m.dim = dim;
    m.points = zeros(dim, numPoints);
    for (double& x : m.points.data) x = unitDouble(rng);
    m.simplices = zeros(numSimplices, dim + 1);
    const int32_t named = numPoints - numPoints / 10;
    for (double& v : m.simplices.data) v = 1 + std::floor(unitDouble(rng) * named);
    return m;
}

TEST(CompleteNearest, MatchesBruteForceOnMeshesWhereTheDescentStopsShort) {
    struct Case {
        int32_t dim, numPoints, numSimplices;
        uint32_t seed;
    };
    const Case cases[] = {{2, 300, 120, 1}, {2, 2000, 700, 2}, {3, 400, 150, 3}, {3, 1500, 500, 4}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.dim) + "-D, " + std::to_string(c.numPoints) + " points";
        const Mesh m = randomSimplices(c.dim, c.numPoints, c.numSimplices, c.seed);
        const Dense queries = randomQueries(c.dim, 500, -0.1, 1.1, c.seed + 100);
        const Answers before = moduleAnswers(m, queries, 1);
        Answers after = before;
        const int64_t changed = completeNearest(viewOf(m), viewOf(queries), after.index.data(), after.second.data());
        int64_t wrong = 0;
        for (int32_t q = 0; q < queries.cols; ++q) {
            const NearestVertex best = bruteNearest(m, queries, q);
            const auto i = sz(q);
            if (before.second[i] <= best.squaredDistance) {
                // The module's vertex is already as near as any: it stays.
                EXPECT_TRUE(sameBits(after.index[i], before.index[i])) << name << ", query " << q;
                EXPECT_TRUE(sameBits(after.second[i], before.second[i])) << name << ", query " << q;
                continue;
            }
            ++wrong;
            EXPECT_EQ(after.index[i], best.vertex + 1) << name << ", query " << q;
            EXPECT_TRUE(sameBits(after.second[i], best.squaredDistance)) << name << ", query " << q;
        }
        EXPECT_EQ(changed, wrong) << name;
        EXPECT_GT(wrong, 0) << name << ": the module's descent found every nearest vertex";
    }
}

// The unit square's corners, all at squared distance 0.5 from its centre, and
// one far vertex; answers given straight to the library.
TEST(CompleteNearest, TiesKeepTheModulesVertexOrGoToTheLowestNumber) {
    const double nan = std::nan("");
    const Mesh m = mesh({{5, 5}, {0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{2, 3, 4}, {3, 5, 4}, {1, 3, 5}});
    const Dense centre = fromColumns({{0.5, 0.5}});
    struct Case {
        const char* name;
        double vertex, dist;        // the module's answer
        double expectVertex, expectDist;
        int64_t changed;
    };
    const Case cases[] = {
        {"module's vertex at the smallest distance stays", 5, 0.5, 5, 0.5, 0},
        {"farther vertex goes to the lowest-numbered nearest", 1, 40.5, 2, 0.5, 1},
        {"NaN distance is beaten", 1, nan, 2, 0.5, 1},
        {"no vertex at all", nan, nan, 2, 0.5, 1},
    };
    for (const Case& c : cases) {
        double index = c.vertex, dist = c.dist;
        EXPECT_EQ(completeNearest(viewOf(m), viewOf(centre), &index, &dist), c.changed) << c.name;
        EXPECT_EQ(index, c.expectVertex) << c.name;
        EXPECT_EQ(dist, c.expectDist) << c.name;
    }
    // Without distances the module's is recomputed from its vertex.
    double index = 4;
    EXPECT_EQ(completeNearest(viewOf(m), viewOf(centre), &index, nullptr), 0);
    EXPECT_EQ(index, 4);
    index = 1;
    EXPECT_EQ(completeNearest(viewOf(m), viewOf(centre), &index, nullptr), 1);
    EXPECT_EQ(index, 2);
}

TEST(CompleteNearest, QueriesThatAreNotFiniteAreLeftAlone) {
    const double inf = std::numeric_limits<double>::infinity();
    const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}, {9, 9}}, {{1, 2, 3}, {2, 4, 3}});
    const Dense queries = fromColumns({{std::nan(""), 0}, {inf, 0}, {0, -inf}});
    std::vector<double> index{4, 4, 4}, dist{std::nan(""), inf, inf};
    EXPECT_EQ(completeNearest(viewOf(m), viewOf(queries), index.data(), dist.data()), 0);
    EXPECT_EQ(index, (std::vector<double>{4, 4, 4}));
}

}  // namespace
}  // namespace halbrin_test
