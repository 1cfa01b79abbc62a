// Tests of the Hilbert order: the curve itself (every cell once, each step to
// a cell sharing a face), and the order of queries built on it.
#include "order/spatial_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::vector<int64_t> asVector(const halbrin::pages::PageVector<int64_t>& order) { return {order.begin(), order.end()}; }

using halbrin::order::gatherColumns;
using halbrin::order::hilbertIndex;
using halbrin::order::hilbertIndexByTransform;
using halbrin::order::scatterColumns;
using halbrin::order::spatialOrder;

TEST(HilbertIndex, VisitsEveryCellOnceAndStepsToANeighbourEachTime) {
    struct Case {
        int32_t dim, bits;
    };
    const Case cases[] = {{1, 5}, {2, 1}, {2, 2}, {2, 7}, {3, 1}, {3, 3}, {3, 5}, {4, 2}};
    for (const Case& c : cases) {
        const auto d = static_cast<size_t>(c.dim);
        const uint32_t side = 1u << c.bits;
        const size_t total = static_cast<size_t>(1) << (c.dim * c.bits);
        std::vector<std::vector<uint32_t>> byIndex(total);
        std::vector<uint32_t> cell(d, 0);
        for (size_t i = 0; i < total; ++i) {
            size_t rest = i;
            for (size_t k = 0; k < d; ++k, rest /= side) cell[k] = static_cast<uint32_t>(rest % side);
            const uint64_t h = hilbertIndex(c.dim, c.bits, cell.data());
            ASSERT_LT(h, total) << c.dim << "-D, " << c.bits << " bits";
            EXPECT_TRUE(byIndex[static_cast<size_t>(h)].empty())
                << c.dim << "-D, " << c.bits << " bits: index " << h << " twice";
            byIndex[static_cast<size_t>(h)] = cell;
        }
        // The state tables (2-D, 3-D) give the transform's index everywhere.
        for (const auto& at : byIndex)
            ASSERT_EQ(hilbertIndex(c.dim, c.bits, at.data()), hilbertIndexByTransform(c.dim, c.bits, at.data()))
                << c.dim << "-D, " << c.bits << " bits";
        for (size_t h = 1; h < total; ++h) {
            uint32_t steps = 0;
            for (size_t k = 0; k < d; ++k)
                steps += static_cast<uint32_t>(
                    std::abs(static_cast<int>(byIndex[h][k]) - static_cast<int>(byIndex[h - 1][k])));
            EXPECT_EQ(steps, 1u) << c.dim << "-D, " << c.bits << " bits, from index " << h - 1;
        }
    }
}

TEST(SpatialOrder, TheFourQuadrantsInCurveOrder) {
    const double queries[] = {0.9, 0.1, 0.1, 0.1, 0.9, 0.9, 0.1, 0.9};
    EXPECT_EQ(asVector(spatialOrder(2, queries, 4)), (std::vector<int64_t>{1, 3, 2, 0}));
}

TEST(SpatialOrder, NaNsGoLastInInputOrderAndTiesKeepInputOrder) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Two equal queries, a NaN, an infinite one, another NaN.
    const double queries[] = {1, 1, nan, 0, 1, 1, 0, 0, inf, 0, 2, nan, 5, 5};
    const std::vector<int64_t> order = asVector(spatialOrder(2, queries, 7));
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(std::vector<int64_t>(order.end() - 2, order.end()), (std::vector<int64_t>{1, 5}));
    const auto first = std::find(order.begin(), order.end(), 0);
    EXPECT_EQ(first[1], 2) << "equal queries stay in input order, side by side";
    std::vector<int64_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(SpatialOrder, IsAPermutationWithAPathOfAboutOneSpacingPerStep) {
    for (const int32_t dim : {1, 2, 3}) {
        std::mt19937 rng(static_cast<uint32_t>(dim));
        std::uniform_real_distribution<double> u(-3, 7);
        const int64_t count = 20000;
        std::vector<double> q(static_cast<size_t>(count * dim));
        for (double& x : q) x = u(rng);
        const std::vector<int64_t> order = asVector(spatialOrder(dim, q.data(), count));
        std::vector<int64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int64_t> identity(static_cast<size_t>(count));
        std::iota(identity.begin(), identity.end(), 0);
        ASSERT_EQ(sorted, identity) << dim << "-D";
        auto path = [&](auto at) {
            double sum = 0;
            for (int64_t i = 1; i < count; ++i) {
                double d2 = 0;
                for (int32_t k = 0; k < dim; ++k) {
                    const double diff =
                        q[static_cast<size_t>(at(i) * dim + k)] - q[static_cast<size_t>(at(i - 1) * dim + k)];
                    d2 += diff * diff;
                }
                sum += std::sqrt(d2);
            }
            return sum;
        };
        // A path through the queries cannot be much shorter than one
        // spacing per step; in curve order it should not be much longer.
        const double spacing = std::pow(std::pow(10.0, dim) / static_cast<double>(count), 1.0 / dim);
        const double inCurveOrder = path([&](int64_t i) { return order[static_cast<size_t>(i)]; });
        EXPECT_LT(inCurveOrder, 2.0 * static_cast<double>(count) * spacing) << dim << "-D";
        EXPECT_GT(path([](int64_t i) { return i; }), 5 * inCurveOrder) << dim << "-D";
    }
}

// Any number of axes: a fixed array of 64 cells once overflowed from 65 axes
// (and crashed the process from 70). From 64 axes on a 64-bit key has no bit
// per axis, every query falls into one cell, and the input order stays.
// One query far outside the mesh once stretched the grid over the queries'
// box until every other query shared a handful of cells, which sent the
// module's walks across the mesh at random. Laid over the mesh, the grid
// orders the others exactly as without the far one, which comes at an end
// of the curve among them.
TEST(SpatialOrder, AFarQueryDoesNotChangeTheOrderOfTheOthers) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int64_t n = 5000;
    std::vector<double> queries(2 * n);
    for (double& x : queries) x = u(rng);
    // The queries' box is the mesh's: two of them on its corners.
    std::fill_n(queries.begin(), 2, 0.0);
    std::fill_n(queries.begin() + 2, 2, 1.0);
    const std::vector<double> mesh = {0, 0, 1, 0, 0, 1, 1, 1};
    const std::vector<int64_t> alone = asVector(spatialOrder(2, queries.data(), n, 1, mesh));
    std::vector<double> withFar = queries;
    withFar.insert(withFar.end(), {1e20, 0.5});
    std::vector<int64_t> far = asVector(spatialOrder(2, withFar.data(), n + 1, 1, mesh));
    far.erase(std::find(far.begin(), far.end(), n));
    EXPECT_EQ(far, alone);
    // Without the mesh the far query spreads the grid: the order falls apart.
    std::vector<int64_t> spread = asVector(spatialOrder(2, withFar.data(), n + 1, 1));
    spread.erase(std::find(spread.begin(), spread.end(), n));
    EXPECT_NE(spread, alone);
}

TEST(SpatialOrder, QueriesOfMoreAxesThanAKeyHasBitsKeepTheirInputOrder) {
    for (const int32_t dim : {2, 63, 64, 65, 70, 1000}) {
        std::mt19937 rng(static_cast<uint32_t>(dim));
        std::uniform_real_distribution<double> u(-1, 1);
        const int64_t count = 5;
        std::vector<double> q(static_cast<size_t>(count * dim));
        for (double& x : q) x = u(rng);
        q[static_cast<size_t>(dim) + 1] = std::nan("");  // query 1 goes last
        const std::vector<int64_t> order = asVector(spatialOrder(dim, q.data(), count));
        ASSERT_EQ(order.size(), static_cast<size_t>(count)) << dim << "-D";
        EXPECT_EQ(order.back(), 1) << dim << "-D";
        std::vector<int64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int64_t>{0, 1, 2, 3, 4})) << dim << "-D";
        if (dim >= 64) {
            EXPECT_EQ(order, (std::vector<int64_t>{0, 2, 3, 4, 1})) << dim << "-D";
        }
    }
}

TEST(SpatialOrder, GatherAndScatterUndoEachOther) {
    const double src[] = {1, 2, 3, 4, 5, 6};  // three columns of two
    const std::vector<int64_t> order{2, 0, 1};
    double gathered[6], back[6];
    gatherColumns(src, 2, order, gathered);
    EXPECT_EQ(std::vector<double>(gathered, gathered + 6), (std::vector<double>{5, 6, 1, 2, 3, 4}));
    scatterColumns(gathered, 2, order, back);
    EXPECT_EQ(std::vector<double>(back, back + 6), std::vector<double>(src, src + 6));
}

}  // namespace

// Large query sets are keyed, sorted and copied in ranges on several threads;
// the ranges are merged in order, so every thread count gives the one order.
// The queries fall on a coarse lattice, so that many share a key and the
// sort's stability across ranges decides their order; some are NaN (they go
// last) or infinite.
TEST(SpatialOrder, AnyNumberOfThreadsGivesTheOneOrderAndTheSameCopies) {
    for (const int32_t dim : {2, 3, 5}) {
        std::mt19937 rng(static_cast<uint32_t>(100 + dim));
        std::uniform_int_distribution<int> lattice(0, 40), rare(0, 999);
        const int64_t count = 200000;  // several ranges of parallel.h's minimum
        std::vector<double> q(static_cast<size_t>(count * dim));
        for (double& x : q) {
            const int r = rare(rng);
            x = r == 0 ? std::nan("") : r == 1 ? -std::numeric_limits<double>::infinity() : lattice(rng) * 0.25;
        }
        const std::vector<int64_t> one = asVector(spatialOrder(dim, q.data(), count, 1));
        std::vector<double> gatheredOne(q.size()), backOne(q.size());
        gatherColumns(q.data(), dim, one, gatheredOne.data(), 1);
        scatterColumns(gatheredOne.data(), dim, one, backOne.data(), 1);
        for (const int threads : {2, 3, 7, 64}) {
            const std::vector<int64_t> many = asVector(spatialOrder(dim, q.data(), count, threads));
            ASSERT_EQ(many, one) << dim << "-D, " << threads << " threads";
            std::vector<double> gathered(q.size()), back(q.size());
            gatherColumns(q.data(), dim, many, gathered.data(), threads);
            scatterColumns(gathered.data(), dim, many, back.data(), threads);
            // Bit for bit, NaNs included.
            EXPECT_EQ(std::memcmp(gathered.data(), gatheredOne.data(), q.size() * sizeof(double)), 0)
                << dim << "-D, " << threads << " threads";
            EXPECT_EQ(std::memcmp(back.data(), q.data(), q.size() * sizeof(double)), 0)
                << dim << "-D, " << threads << " threads";
        }
    }
}
