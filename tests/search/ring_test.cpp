// ring_test.cpp: the ring step against a direct transcription of its scan.
//
// The step answers from an order of the centre's neighbours built once per
// query; what it offers must be what repeating the scan gives, step by step:
// ties to the vertex met first, a NaN distance always taken (and the vertex
// met after it), a vertex examined once per simplex it lies in, stamps of
// earlier queries ignored. referenceOrder below is that scan, written out.
#include "probe.h"
#include "support/halbrin_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace search_test {
namespace {

using halbrin_test::fromColumns;
using halbrin_test::mesh;
using halbrin_test::sz;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The simplices around each vertex, ascending, each once: the incidence index.
std::vector<std::vector<int32_t>> columnsOf(const Mesh& m) {
    std::vector<std::vector<int32_t>> columns(sz(m.numPoints()));
    for (int32_t s = 0; s < m.numSimplices(); ++s)
        for (int32_t c = 0; c <= m.dim; ++c) {
            std::vector<int32_t>& column = columns[sz(m.vertex(s, c))];
            if (column.empty() || column.back() != s) column.push_back(s);
        }
    return columns;
}

double distance(const Mesh& m, const Dense& queries, int32_t q, int32_t v) {
    double sum = 0.0;
    for (int32_t k = 0; k < m.dim; ++k) {
        const double diff = queries.at(k, q) - m.point(v)[k];
        sum += diff * diff;
    }
    return sum;
}

// The scan of one step: the column of the centre in index order, each simplex
// in vertex-column order, unstamped vertices only; a candidate is taken
// unless its distance is >= the best, which starts at infinity.
int32_t referenceStep(const Mesh& m, const std::vector<std::vector<int32_t>>& columns,
                      const std::vector<double>& stamps, const Dense& queries, int32_t q, int32_t centre) {
    const double stamp = q + 1.0;
    int32_t budget = (m.dim + 1) * m.numSimplices();
    double best = kInf;
    int32_t result = centre;
    for (const int32_t s : columns[sz(centre)]) {
        if (budget <= 0) break;
        for (int32_t c = 0; c <= m.dim; ++c) {
            const int32_t v = m.vertex(s, c);
            if (stamps[sz(v)] == stamp) continue;
            const double d = distance(m, queries, q, v);
            if (!(d >= best)) {
                best = d;
                result = v;
            }
        }
        --budget;
    }
    return result;
}

// What the driver's ring offers query q around centre, one scan per step.
std::vector<std::vector<int32_t>> referenceOrder(const Mesh& m, const Dense& queries,
                                                 const std::vector<int32_t>& centres) {
    const std::vector<std::vector<int32_t>> columns = columnsOf(m);
    std::vector<double> stamps(sz(m.numPoints()), 0.0);
    std::vector<std::vector<int32_t>> order(centres.size());
    for (size_t q = 0; q < centres.size(); ++q) {
        const int32_t centre = centres[q] - 1;
        const double stamp = static_cast<double>(q) + 1.0;
        stamps[sz(centre)] = stamp;
        for (int32_t step = 0; step < m.numPoints(); ++step) {
            const int32_t w = referenceStep(m, columns, stamps, queries, static_cast<int32_t>(q), centre);
            if (w == centre) break;
            stamps[sz(w)] = stamp;
            order[q].push_back(w + 1);
        }
    }
    return order;
}

// Hexagon around vertex 1 at the origin, its six rim vertices 2 to 7.
Mesh hexagon(double rimX2, double rimY2) {
    return mesh({{0, 0}, {rimX2, rimY2}, {1, 1}, {-1, 1}, {-2, 0}, {-1, -1}, {1, -1}},
                {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}, {1, 6, 7}, {1, 7, 2}});
}

TEST(RingStep, OffersWhatTheScanOffers) {
    const Mesh square = mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}});
    // Rim vertices 2 to 7 at equal distances from (0, 0.5) in pairs.
    const Mesh symmetric = hexagon(2, 0);
    const Mesh nanVertex = hexagon(kNaN, 0);
    const Mesh infVertex = hexagon(kInf, 0);
    // Vertex 3 of the first triangle again in the next, vertex 2 twice in one.
    const Mesh repeats =
        mesh({{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}}, {{1, 2, 3}, {3, 1, 4}, {1, 4, 5}, {5, 2, 1}, {2, 1, 2}});
    const Mesh twoNaNs = mesh({{0, 0}, {1, 0}, {kNaN, 1}, {-1, 0}, {0, kNaN}, {3, 3}, {0.5, 0.5}},
                              {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}, {1, 6, 7}});
    const struct {
        const char* name;
        Mesh mesh;
        Dense queries;
        std::vector<int32_t> centres;
        std::vector<std::vector<int32_t>> expected;  // empty: compare with the scan only
    } cases[] = {
        // The scan meets 2, 3, 3, 4: offered nearest first.
        {"square", square, fromColumns({{0.1, 1.2}}), {1}, {{4, 3, 2}}},
        // (0, 0.5): 3 and 4 at 1.25, 2 and 5 at 4.25, 6 and 7 at 3.25; the
        // first met of each pair comes first.
        {"ties keep the vertex met first", symmetric, fromColumns({{0, 0.5}}), {1}, {{3, 4, 6, 7, 2, 5}}},
        // All NaN: each step takes the last unstamped vertex met, so the
        // neighbours come in the reverse order of their last occurrence.
        {"NaN query", symmetric, fromColumns({{kNaN, 0}}), {1}, {{2, 7, 6, 5, 4, 3}}},
        // Vertex 2 at NaN is met first and last: while it is unstamped the
        // last vertex met wins (2), then the order is by distance.
        {"a NaN vertex", nanVertex, fromColumns({{0.9, 0.8}}), {1}, {{2, 3, 7, 4, 6, 5}}},
        // Infinity is never below the start's infinity: vertex 2 never comes.
        {"an infinite vertex", infVertex, fromColumns({{0.9, 0.8}}), {1}, {{3, 7, 4, 6, 5}}},
        // An infinite query coordinate: every distance infinite, none offered.
        {"an infinite query", symmetric, fromColumns({{kInf, 0}}), {1}, {{}}},
        {"NaN vertices and ties", twoNaNs, fromColumns({{0, 0}, {0.5, 0.5}, {kNaN, kNaN}, {2, 2}}), {1, 1, 1, 7}, {}},
        {"vertices met more than once", repeats, fromColumns({{0.1, 0.1}, {-0.2, 0.3}, {kNaN, 1}}), {1, 1, 2}, {}},
        // The stamps of the first query do not count for the second.
        {"two queries, one centre",
         symmetric,
         fromColumns({{0, 0.5}, {0, 0.5}}),
         {1, 1},
         {{3, 4, 6, 7, 2, 5}, {3, 4, 6, 7, 2, 5}}},
        // A centre in no simplex offers nothing.
        {"empty column", mesh({{0, 0}, {1, 0}, {0, 1}, {5, 5}}, {{1, 2, 3}}), fromColumns({{5, 4}}), {4}, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<int32_t>> offered = ringOrder(c.mesh, c.queries, c.centres);
        EXPECT_EQ(offered, referenceOrder(c.mesh, c.queries, c.centres));
        if (!c.expected.empty()) {
            EXPECT_EQ(offered, c.expected);
        }
    }
}

// Random tables over few vertices with whole coordinates, so that equal
// distances are common, some coordinates NaN or infinite, and every vertex
// as a centre for queries at whole and half coordinates, some NaN.
TEST(RingStep, RandomTablesOfferWhatTheScanOffers) {
    std::mt19937 rng(20261224);
    auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
    for (int32_t trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int32_t dim = 1 + trial % 3;
        const int32_t numPoints = 4 + pick(12);
        const int32_t numSimplices = 1 + pick(20);
        Mesh m{dim, halbrin_test::zeros(dim, numPoints), halbrin_test::zeros(numSimplices, dim + 1)};
        for (double& x : m.points.data) {
            const int32_t r = pick(40);
            x = r == 0 ? kNaN : r == 1 ? kInf : r == 2 ? -kInf : static_cast<double>(pick(5) - 2);
        }
        for (double& v : m.simplices.data) v = 1 + pick(numPoints);
        const int32_t numQueries = 2 * numPoints;
        Dense queries = halbrin_test::zeros(dim, numQueries);
        for (double& x : queries.data) x = pick(25) == 0 ? kNaN : 0.5 * (pick(9) - 4);
        std::vector<int32_t> centres;
        for (int32_t q = 0; q < numQueries; ++q) centres.push_back(1 + q % numPoints);
        EXPECT_EQ(ringOrder(m, queries, centres), referenceOrder(m, queries, centres));
    }
}

// dim 0 and a centre in every simplex: the scan uses up its budget; the step
// still answers, and warns once in the call.
TEST(RingStep, UsedUpBudgetWarnsOncePerCall) {
    const Mesh m{0, halbrin_test::zeros(0, 3), fromColumns({{1, 1, 1, 1}})};
    const korvex::CallResult r = probe(m, halbrin_test::zeros(0, 2), {2, 1, 1}, 1);
    const std::vector<double> offered = values(r, 0);
    EXPECT_TRUE(std::all_of(offered.begin(), offered.end(), [](double x) { return std::isnan(x); }));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].text, "One or more points did not converge.");
    EXPECT_EQ(r.warnings[0].count, 1);
}

// An N-gon triangulated from its vertex 1, the hub, as (1, i, i+1): the hub
// has N-1 neighbours. Queries just outside the polygon next to the hub miss
// every triangle around it, and the ring offers every neighbour before it
// gives up: one scan per step would cost N^2 per query.
Mesh fan(int32_t n) {
    Mesh m{2, halbrin_test::zeros(2, n), halbrin_test::zeros(n - 2, 3)};
    for (int32_t i = 0; i < n; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / n;
        m.points.data[sz(2 * i)] = std::cos(angle);
        m.points.data[sz(2 * i + 1)] = std::sin(angle);
    }
    for (int32_t i = 0; i < n - 2; ++i) {
        m.simplices.data[sz(i)] = 1;
        m.simplices.data[sz(i + n - 2)] = i + 2;
        m.simplices.data[sz(i + 2 * (n - 2))] = i + 3;
    }
    return m;
}

TEST(RingStep, LargeFanOffersEveryNeighbourNearestFirst) {
    constexpr int32_t kN = 32000;
    const Mesh m = fan(kN);
    const Dense queries = fromColumns({{1.001, 0.0}, {1.0005, 1e-4}, {1.0005, -1e-4}});
    const std::vector<std::vector<int32_t>> offered = ringOrder(m, queries, {1, 1, 1});
    for (size_t q = 0; q < offered.size(); ++q) {
        SCOPED_TRACE("query " + std::to_string(q));
        const std::vector<int32_t>& order = offered[q];
        ASSERT_EQ(order.size(), sz(kN - 1));
        // Every neighbour once, by distance, equal distances in the order the
        // scan meets them first (the hub's triangles ascending, rim i then
        // i+1: ascending vertex number).
        std::vector<int32_t> expected(sz(kN - 1));
        for (int32_t i = 0; i < kN - 1; ++i) expected[sz(i)] = i + 2;
        const int32_t qi = static_cast<int32_t>(q);
        std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
            return distance(m, queries, qi, a - 1) < distance(m, queries, qi, b - 1);
        });
        EXPECT_EQ(order, expected);
    }
    // Through the module: the walk ends on the hub, the ring finds nothing.
    const korvex::CallResult r = halbrin_test::locate(m, fromColumns({{1.001, 0.0}}), 2, 1);
    ASSERT_TRUE(r.ok()) << *r.error;
    for (const double index : halbrin_test::outputValues(r, 0)) EXPECT_TRUE(std::isnan(index));
}

}  // namespace
}  // namespace search_test
