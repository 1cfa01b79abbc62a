// Tests of the sweep behind completeLocate: the widened box of a simplex
// holds every point the tolerance accepts, the grid of missed queries offers
// every query in a box, and on overlapping simplices of every size the sweep
// ends with the lowest-numbered simplex that holds each query.
#include "halbrin/complete.h"
#include "query_grid.h"
#include "simplex_box.h"
#include "support.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

namespace halbrin_test {
namespace {

using halbrin::complete::GridFrame;
using halbrin::complete::QueryGrid;

// Simplices with vertices of their own: one in three anywhere in the box
// [0, 10]^dim (large, often thin, overlapping many others), the rest small,
// around a random centre.
Mesh jumble(int32_t dim, int32_t numSimplices, uint32_t seed) {
    std::mt19937 rng(seed);
    Mesh m;
    m.dim = dim;
    m.points = zeros(dim, numSimplices * (dim + 1));
    m.simplices = zeros(numSimplices, dim + 1);
    std::vector<double> centre(sz(dim));
    for (int32_t s = 0; s < numSimplices; ++s) {
        for (double& x : centre) x = unitDouble(rng) * 10;
        for (int32_t j = 0; j <= dim; ++j) {
            const int32_t v = s * (dim + 1) + j;
            for (int32_t k = 0; k < dim; ++k)
                m.points.data[sz(v) * sz(dim) + sz(k)] =
                    s % 3 == 0 ? unitDouble(rng) * 10 : centre[sz(k)] + unitDouble(rng) * 0.5;
            m.simplices.data[sz(j) * sz(numSimplices) + sz(s)] = v + 1;
        }
    }
    return m;
}

// Random queries, and each simplex's vertices moved away from its centroid by
// a little less than the tolerance allows: accepted, yet outside the
// simplex's bounding box.
Dense queriesFor(const Mesh& m, int32_t count, uint32_t seed) {
    Dense queries = randomQueries(m.dim, count, -0.5, 10.5, seed);
    for (int32_t s = 0; s < m.numSimplices(); ++s) {
        const std::vector<double> c = centroid(m, s);
        for (int32_t j = 0; j <= m.dim; ++j) {
            for (int32_t k = 0; k < m.dim; ++k)
                queries.data.push_back(c[sz(k)] + (1 + 5e-8) * (m.point(m.vertex(s, j))[k] - c[sz(k)]));
            ++queries.cols;
        }
    }
    return queries;
}

TEST(SimplexSweep, TheWidenedBoxHoldsWhatTheToleranceAccepts) {
    for (const int32_t dim : {1, 2, 3}) {
        const Mesh m = jumble(dim, 200, static_cast<uint32_t>(dim));
        const Dense queries = queriesFor(m, 1000, 9);
        const auto view = viewOf(m);
        const auto axes = static_cast<size_t>(dim);
        std::vector<double> low(axes), high(axes);
        for (int32_t q = 0; q < queries.cols; ++q) {
            // Twice the module's tolerance, by an independent elimination.
            for (const int32_t s : simplicesHolding(m, queries, q, 2 * -halbrin::complete::baryTolerance(dim))) {
                ASSERT_TRUE(halbrin::complete::simplexBox(view, s, axes, low.data(), high.data()));
                for (size_t k = 0; k < axes; ++k) {
                    const double x = queries.at(static_cast<int32_t>(k), q);
                    EXPECT_TRUE(x >= low[k] && x <= high[k]) << dim << "-D, query " << q << ", simplex " << s;
                }
            }
        }
    }
}

TEST(SimplexSweep, TheQueryGridOffersEveryQueryInABox) {
    for (const int32_t dim : {1, 2, 3}) {
        const Dense queries = randomQueries(dim, 3000, 0, 1, 4);
        std::vector<int64_t> held;  // every other query
        for (int64_t q = 0; q < queries.cols; q += 2) held.push_back(q);
        for (const double maxCells : {1.0, 50.0, 1e6}) {
            const QueryGrid grid(dim, queries.data.data(), held, maxCells);
            EXPECT_LE(grid.cellCount(), static_cast<int64_t>(std::max(4 * maxCells, 1.0)));
            const Dense corners = randomQueries(dim, 400, -0.2, 1.2, 5);
            for (int32_t b = 0; b + 1 < corners.cols; b += 2) {
                std::array<double, GridFrame::kMaxAxes> low{}, high{};
                for (int32_t k = 0; k < dim; ++k) {
                    low[sz(k)] = std::min(corners.at(k, b), corners.at(k, b + 1));
                    high[sz(k)] = std::max(corners.at(k, b), corners.at(k, b + 1));
                }
                std::multiset<int64_t> offered;
                grid.forEachNear(low.data(), high.data(), [&](int64_t q, size_t) { offered.insert(q); });
                for (const int64_t q : held) {
                    bool inside = true;
                    for (int32_t k = 0; k < dim; ++k)
                        inside = inside && queries.at(k, static_cast<int32_t>(q)) >= low[sz(k)] &&
                                 queries.at(k, static_cast<int32_t>(q)) <= high[sz(k)];
                    if (inside) {
                        EXPECT_EQ(offered.count(q), 1u) << dim << "-D, box " << b << ", query " << q;
                    }
                }
                for (const int64_t q : offered) EXPECT_EQ(q % 2, 0) << "a query the grid does not hold";
            }
        }
    }
}

TEST(SimplexSweep, OverlappingSimplicesGiveTheLowestNumberedHolder) {
    for (const int32_t dim : {2, 3}) {
        const Mesh m = jumble(dim, 60, static_cast<uint32_t>(10 + dim));
        const Dense queries = queriesFor(m, 300, 11);
        std::vector<double> index(sz(queries.cols), std::nan("")), coords(sz(queries.cols) * sz(dim + 1), std::nan(""));
        const int64_t found = halbrin::complete::completeLocate(viewOf(m), viewOf(queries), index.data(), coords.data());
        int64_t holders = 0, several = 0;
        for (int32_t q = 0; q < queries.cols; ++q) {
            std::vector<double> lambda;
            const int32_t s = lowestHolding(m, queries, q, lambda);
            const std::string where = std::to_string(dim) + "-D, query " + std::to_string(q);
            if (s < 0) {
                EXPECT_TRUE(std::isnan(index[sz(q)])) << where;
                continue;
            }
            ++holders;
            several += simplicesHolding(m, queries, q, 1e-9).size() > 1;
            EXPECT_EQ(index[sz(q)], s + 1) << where;
            for (size_t j = 0; j < lambda.size(); ++j) EXPECT_EQ(coords[sz(q) * lambda.size() + j], lambda[j]) << where;
        }
        EXPECT_EQ(found, holders) << dim << "-D";
        EXPECT_GT(several, 10) << dim << "-D: too few queries in more than one simplex";
    }
}

// A mesh large enough for the sweep to run in ranges of the simplices on
// threads: 70,000 small simplices piled over one another, so that most
// queries lie in simplices of several ranges. Every number of threads gives
// the answers of one, the lowest-numbered holder, bit for bit.
TEST(SimplexSweep, AnyNumberOfThreadsGivesTheAnswersOfOne) {
    const int32_t dim = 2, numSimplices = 70000;
    std::mt19937 rng(77);
    Mesh m;
    m.dim = dim;
    m.points = zeros(dim, numSimplices * (dim + 1));
    m.simplices = zeros(numSimplices, dim + 1);
    for (int32_t s = 0; s < numSimplices; ++s) {
        const double cx = unitDouble(rng) * 10, cy = unitDouble(rng) * 10;
        for (int32_t j = 0; j <= dim; ++j) {
            const int32_t v = s * (dim + 1) + j;
            m.points.data[sz(v) * 2] = cx + unitDouble(rng) * 0.6;
            m.points.data[sz(v) * 2 + 1] = cy + unitDouble(rng) * 0.6;
            m.simplices.data[sz(j) * sz(numSimplices) + sz(s)] = v + 1;
        }
    }
    const Dense queries = randomQueries(dim, 3000, -0.5, 10.5, 5);
    const auto count = sz(queries.cols);
    std::vector<double> index(count, std::nan("")), coords(count * 3, std::nan(""));
    const int64_t found = halbrin::complete::completeLocate(viewOf(m), viewOf(queries), index.data(), coords.data(), 1);
    ASSERT_GT(found, 2000);
    for (const int threads : {2, 3, 16}) {
        std::vector<double> i(count, std::nan("")), c(count * 3, std::nan(""));
        EXPECT_EQ(halbrin::complete::completeLocate(viewOf(m), viewOf(queries), i.data(), c.data(), threads), found)
            << threads << " threads";
        EXPECT_EQ(std::memcmp(i.data(), index.data(), count * sizeof(double)), 0) << threads << " threads";
        EXPECT_EQ(std::memcmp(c.data(), coords.data(), c.size() * sizeof(double)), 0) << threads << " threads";
    }
}

}  // namespace
}  // namespace halbrin_test
