// Tests of the grid behind completeLocate: a point's candidates include every
// simplex that could hold it, in ascending order, and the lists stay bounded
// when long thin simplices cross the whole mesh.
#include "simplex_grid.h"
#include "support.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace halbrin_test {
namespace {

using halbrin::complete::SimplexGrid;

// Random simplices of every size and shape over random points, some of them
// slivers that span the whole box.
Mesh jumble(int32_t dim, int32_t numSimplices, uint32_t seed) {
    std::mt19937 rng(seed);
    Mesh m;
    m.dim = dim;
    const int32_t numPoints = numSimplices * (dim + 1);
    m.points = zeros(dim, numPoints);
    for (int32_t v = 0; v < numPoints; ++v) {
        // Simplices are either small (their vertices near a common centre) or
        // anything at all.
        const bool small = (v / (dim + 1)) % 3 != 0;
        for (int32_t k = 0; k < dim; ++k) {
            double& x = m.points.data[sz(v) * sz(dim) + sz(k)];
            x = small ? 0.0 : unitDouble(rng) * 10;
        }
    }
    for (int32_t s = 0; s < numSimplices; ++s) {
        if (s % 3 == 0) continue;
        std::vector<double> c(sz(dim));
        for (double& x : c) x = unitDouble(rng) * 10;
        for (int32_t j = 0; j <= dim; ++j)
            for (int32_t k = 0; k < dim; ++k)
                m.points.data[(sz(s) * sz(dim + 1) + sz(j)) * sz(dim) + sz(k)] = c[sz(k)] + unitDouble(rng) * 0.5;
    }
    m.simplices = zeros(numSimplices, dim + 1);
    for (int32_t s = 0; s < numSimplices; ++s)
        for (int32_t j = 0; j <= dim; ++j)
            m.simplices.data[sz(j) * sz(numSimplices) + sz(s)] = s * (dim + 1) + j + 1;
    return m;
}

TEST(SimplexGrid, CandidatesHoldEverySimplexThatHoldsThePointInAscendingOrder) {
    for (const int32_t dim : {1, 2, 3}) {
        const Mesh m = jumble(dim, 300, static_cast<uint32_t>(dim));
        const SimplexGrid grid(viewOf(m));
        // Random queries, and each simplex's vertices moved away from its
        // centroid by a little less than the tolerance allows, which puts
        // them just outside the simplex's box.
        Dense queries = randomQueries(dim, 2000, -0.5, 10.5, 9);
        for (int32_t s = 0; s < m.numSimplices(); ++s) {
            const std::vector<double> c = centroid(m, s);
            for (int32_t j = 0; j <= dim; ++j) {
                for (int32_t k = 0; k < dim; ++k)
                    queries.data.push_back(c[sz(k)] + (1 + 5e-8) * (m.point(m.vertex(s, j))[k] - c[sz(k)]));
                ++queries.cols;
            }
        }
        for (int32_t q = 0; q < queries.cols; ++q) {
            const auto c = grid.candidates(queries.data.data() + sz(q) * sz(dim));
            EXPECT_TRUE(std::is_sorted(c.begin(), c.end()) && std::adjacent_find(c.begin(), c.end()) == c.end());
            // Twice the module's tolerance, by an independent elimination.
            for (const int32_t s : simplicesHolding(m, queries, q, 2 * -halbrin::complete::baryTolerance(dim)))
                EXPECT_TRUE(std::binary_search(c.begin(), c.end(), s)) << dim << "-D, query " << q << ", simplex " << s;
        }
    }
}

TEST(SimplexGrid, SliversAcrossTheWholeMeshKeepTheListsNearTheMeshSize) {
    // 2000 thin triangles from the left edge of a square to the right one,
    // each crossing every column of cells.
    const int32_t count = 2000;
    Mesh m;
    m.dim = 2;
    m.points = zeros(2, 3 * count);
    m.simplices = zeros(count, 3);
    for (int32_t s = 0; s < count; ++s) {
        const double y = s * 0.5;
        const double corners[3][2] = {{0, y}, {1000, y}, {1000, y + 0.001}};
        for (int32_t j = 0; j < 3; ++j) {
            m.points.data[(sz(s) * 3 + sz(j)) * 2] = corners[j][0];
            m.points.data[(sz(s) * 3 + sz(j)) * 2 + 1] = corners[j][1];
            m.simplices.data[sz(j) * sz(count) + sz(s)] = s * 3 + j + 1;
        }
    }
    const SimplexGrid grid(viewOf(m));
    EXPECT_LE(grid.entryCount(), 8 * count + grid.cellCount());
    EXPECT_GT(grid.cellCount(), 1);
    const double query[] = {500, 100.0002};
    const auto c = grid.candidates(query);
    EXPECT_TRUE(std::find(c.begin(), c.end(), 200) != c.end());
}

TEST(SimplexGrid, NoUsableSimplexMeansNoCandidates) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}}, {{1, 2, 4}, {0, 1, 2}});
    const SimplexGrid grid(viewOf(m));
    const double query[] = {0.1, 0.1};
    EXPECT_TRUE(grid.candidates(query).empty());
    EXPECT_EQ(grid.entryCount(), 0);
}

}  // namespace
}  // namespace halbrin_test
