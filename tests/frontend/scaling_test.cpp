// Tests of the scaling step of halbrin::search (scaling.h): the scale chosen
// for a range of coordinates, the exact copies and the scale-back, and the
// pipeline on meshes far above and below 1, which without the step lost the
// walk in squared distances of Inf or 0.
#include "order/scaling.h"
#include "face/search.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halbrin_test {
namespace {

using halbrin::Answers;
using halbrin::QueryOrder;
using halbrin::SearchMode;
using halbrin::SearchOptions;
using halbrin::order::coordinateScale;
using halbrin::order::CoordinateScale;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CoordinateScale scaleOf(int64_t axes, const std::vector<double>& points, const std::vector<double>& queries = {}) {
    return coordinateScale(axes, points, queries);
}

TEST(CoordinateScale, IsChosenFromTheExponentsOfTheFiniteNonzeroMagnitudes) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        int64_t axes;
        std::vector<double> values;
        int32_t exponent;
        bool fits;
    } cases[] = {
        {"no coordinates", 2, {}, 0, true},
        {"no coordinates, dim 0", 0, {}, 0, true},
        {"all zero", 3, {0.0, -0.0, 0.0}, 0, true},
        {"only NaN and infinities", 2, {kNaN, kInf, -kInf}, 0, true},
        {"ordinary", 2, {0.0, 0.25, 1.0, -16.0}, 0, true},
        {"largest at the window's top, 2 axes", 2, {std::ldexp(1.0, 508)}, 0, true},
        {"just above it: to [1, 2)", 2, {std::ldexp(1.5, 509)}, -509, true},
        {"one axis has room for one more", 1, {std::ldexp(1.5, 509)}, 0, true},
        {"five axes, one less", 5, {std::ldexp(1.0, 508)}, -508, true},
        {"smallest at the window's bottom", 2, {std::ldexp(1.0, -459), 1.0}, 0, true},
        {"just below it", 2, {std::ldexp(1.0, -460), 1.0}, 1, true},
        {"about 1e156", 2, {0.5 * std::ldexp(1.0, 520), std::ldexp(1.0, 520), kNaN}, -520, true},
        {"about 1e-171", 3, {std::ldexp(0.75, -570), -std::ldexp(1.0, -570), kInf}, 570, true},
        {"subnormal only: beyond one multiplication", 2, {tiny, 3 * tiny}, 1073, true},
        {"range wider than the window's top allows: clamped",
         2,
         {std::ldexp(1.0, -300), std::ldexp(1.0, 600)},
         -159,
         true},
        {"1e-200 to 1e200: too wide, finite squares", 2, {1e-200, 1e200}, -156, false},
        {"too wide, squares finite already: left alone", 2, {1e-300, 1.0}, 0, false},
        {"too wide, down to finite squares", 2, {1e-300, 1e300}, -488, false},
        {"subnormal to the largest double", 2, {tiny, big}, -515, false},
    };
    for (const Case& c : cases) {
        const CoordinateScale s = scaleOf(c.axes, c.values);
        EXPECT_EQ(s.exponent, c.exponent) << c.name;
        EXPECT_EQ(s.fits, c.fits) << c.name;
    }
}

// Both set the window, the points the scale in it.
TEST(CoordinateScale, TheQueriesBoundTheScaleOfTheMesh) {
    const std::vector<double> mesh = {0.0, 1.0, 0.5}, near = {std::ldexp(1.0, -600)}, far = {std::ldexp(1.0, 600)};
    EXPECT_EQ(scaleOf(1, mesh, near).exponent, 141);  // the smallest to the window's bottom, 2^-459
    EXPECT_EQ(scaleOf(1, near, mesh).exponent, 509);  // the largest to its top, 2^509 with one axis
    EXPECT_EQ(scaleOf(1, mesh, far).exponent, -91);
    EXPECT_EQ(scaleOf(1, {}, far).exponent, -600);  // no points: the queries set the scale
    const CoordinateScale s = scaleOf(1, {0.0, 0.25}, {std::ldexp(1.0, 520)});
    EXPECT_EQ(s.smallest, 0.25);
    EXPECT_EQ(s.largest, std::ldexp(1.0, 520));
}

TEST(CoordinateScale, CopiesAreExactAndKeepNaNInfinitiesAndZeros) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values = {0.1, -3.0, 0.0, -0.0, kInf, -kInf, kNaN, std::nextafter(1.0, 2.0)};
    for (const int32_t k : {-1000, -570, 1, 520, 1000}) {
        const std::vector<double> got = halbrin::order::scaledCopy(values, k);
        ASSERT_EQ(got.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            if (std::isnan(values[i]))
                EXPECT_TRUE(std::isnan(got[i])) << k;
            else
                EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(std::ldexp(values[i], k))) << k;
        }
    }
    // Beyond what one power of two as a double can hold.
    const std::vector<double> subnormal = {tiny, 3 * tiny};
    EXPECT_EQ(halbrin::order::scaledCopy(subnormal, 1073), (std::vector<double>{0.5, 1.5}));
}

TEST(CoordinateScale, DistancesScaleBackExactlyOrAreCounted) {
    struct Case {
        int32_t exponent;
        double scaled, back;
        bool lost;
    } cases[] = {
        {0, 0.1, 0.1, false},
        {-520, std::ldexp(1.0, -1030), std::ldexp(1.0, 10), false},
        {-520, 0.5, kInf, true},
        {-520, kInf, kInf, false},
        {520, 0.25, std::ldexp(1.0, -1042), false},  // subnormal, and exact
        {520, 0.1, std::ldexp(0.1, -1040), true},    // subnormal, rounded
        {570, 1.0, 0.0, true},
        {570, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        std::vector<double> d = {c.scaled, kNaN};
        EXPECT_EQ(halbrin::order::scaleBack(d, c.exponent), c.lost ? 1 : 0) << c.exponent << " " << c.scaled;
        EXPECT_EQ(d[0], c.back) << c.exponent << " " << c.scaled;
        EXPECT_TRUE(std::isnan(d[1]));
    }
}

// ---- The pipeline ---------------------------------------------------------

// values multiplied by 2^k, which the tests choose so that it is exact.
Dense times(const Dense& m, int32_t k) {
    Dense out = m;
    for (double& v : out.data) {
        const double original = v;
        v = std::ldexp(v, k);
        EXPECT_TRUE(!std::isfinite(v) || std::ldexp(v, -k) == original) << original << " times 2^" << k;
    }
    return out;
}

// A mesh and queries brought to the scale the step gives coordinates out of
// its window: the points' largest magnitude in [1, 2).
struct Scene {
    Mesh mesh;
    Dense queries;
};

Scene normalized(Mesh m, Dense queries) {
    double largest = 0.0;
    for (const double v : m.points.data) largest = std::max(largest, std::fabs(v));
    const int32_t k = -std::ilogb(largest);
    m.points = times(m.points, k);
    return {m, times(queries, k)};
}

// Queries in and around the mesh, a few with NaN or infinite coordinates.
Dense withOddQueries(Dense queries) {
    const double odd[] = {kNaN, kInf, -kInf};
    for (size_t i = 0; i < 3; ++i) queries.data[(i * 7 + 1) * sz(queries.rows)] = odd[i];
    return queries;
}

const char* const kLostText =
    "A squared distance lies beyond the range of doubles at the coordinates' own scale: it is given as Inf, 0 or "
    "a rounded subnormal.";

// The mesh scaled by 2^520 (about 1e156) once found 0 to 10% of its queries,
// by 2^-570 (about 1e-171) likewise, and nearest named wrong vertices at
// squared distances of Inf or 0. Every scale out of the window now gives what
// the mesh at its own scale gives: the same simplices and coordinates, the
// same vertices, the distances times 2^(2t) as far as doubles hold them.
TEST(Scaling, MeshesFarAboveAndBelowOneAreSearchedAsAtTheScaleOfOne) {
    const Mesh grid = squareGrid(12, 12, 0.2, 5);
    const Mesh cubes = cubeGrid(4, 0.1, 3);
    const Scene scenes[] = {
        normalized(grid, withOddQueries(randomQueries(2, 300, -0.5, 12.5, 8))),
        normalized(keepSimplices(grid, [&](int32_t s) { return centroid(grid, s)[0] > 3 || centroid(grid, s)[1] < 9; }),
                   withOddQueries(randomQueries(2, 300, -0.5, 12.5, 9))),
        normalized(cubes, withOddQueries(randomQueries(3, 300, -0.2, 4.2, 10))),
    };
    const int32_t scales[] = {520, -570, 509, -480, 1000, -950};
    for (const Scene& base : scenes) {
        for (const SearchMode mode : {SearchMode::locate, SearchMode::nearest, SearchMode::simplex}) {
            for (const QueryOrder order : {QueryOrder::input, QueryOrder::spatial}) {
                for (const bool complete : {false, true}) {
                    const SearchOptions options{mode, mode != SearchMode::simplex, order, complete};
                    const Answers want = search(base.mesh, base.queries, options);
                    ASSERT_TRUE(want.ok()) << want.error.value_or("");
                    ASSERT_TRUE(want.warnings.empty());
                    for (const int32_t t : scales) {
                        const std::string where = std::to_string(base.mesh.dim) + "-D " + nameOf(mode) +
                                                  (order == QueryOrder::spatial ? ", spatial" : ", input") +
                                                  (complete ? ", complete" : "") + ", 2^" + std::to_string(t);
                        const Mesh m{base.mesh.dim, times(base.mesh.points, t), base.mesh.simplices};
                        const Dense queries = times(base.queries, t);
                        ASSERT_EQ(coordinateScale(m.dim, m.points.data, queries.data).exponent, -t) << where;
                        const Answers got = search(m, queries, options);
                        ASSERT_TRUE(got.ok()) << where << ": " << got.error.value_or("");
                        EXPECT_TRUE(sameBits(got.index, want.index)) << where;
                        if (complete) {
                            ASSERT_TRUE(got.exact) << where;
                            EXPECT_EQ(got.exact->searched, want.exact->searched) << where;
                            EXPECT_EQ(got.exact->found, want.exact->found) << where;
                        }
                        if (mode != SearchMode::nearest) {
                            EXPECT_TRUE(sameBits(got.second, want.second)) << where;
                            EXPECT_TRUE(got.warnings.empty()) << where;
                            continue;
                        }
                        std::vector<double> distances(want.second.begin(), want.second.end());
                        int64_t lost = 0;
                        for (double& d : distances) {
                            const double scaled = std::ldexp(d, 2 * t);
                            lost += std::isfinite(d) && std::ldexp(scaled, -2 * t) != d;
                            d = scaled;
                        }
                        EXPECT_TRUE(sameBits(got.second, distances)) << where;
                        if (lost == 0) {
                            EXPECT_TRUE(got.warnings.empty()) << where;
                        } else {
                            ASSERT_EQ(got.warnings.size(), 1u) << where;
                            EXPECT_EQ(got.warnings[0].text, kLostText) << where;
                            EXPECT_EQ(got.warnings[0].count, lost) << where;
                        }
                    }
                }
            }
        }
    }
}

// Queries from 1e-200 to 1e200 around a mesh of unit size: squared distances
// overflow at one end or underflow at the other whatever the scale. The
// search takes the scale that keeps them finite, 2^-156, answers the ordinary
// queries as the mesh at that scale gives them, and says so.
TEST(Scaling, ARangeTooWideForOneScaleIsSearchedWithAWarning) {
    const Scene base = normalized(squareGrid(8, 8, 0.2, 4), randomQueries(2, 100, 0.0, 8.0, 6));
    Dense queries = zeros(2, base.queries.cols + 2);
    std::copy(base.queries.data.begin(), base.queries.data.end(), queries.data.begin());
    const size_t end = base.queries.data.size();
    queries.data[end] = 1e200;
    queries.data[end + 1] = 0.5;
    queries.data[end + 2] = 0.5;
    queries.data[end + 3] = 1e-200;
    const int32_t k = -156;
    ASSERT_EQ(coordinateScale(2, base.mesh.points.data, queries.data).exponent, k);
    const Mesh atScale{2, times(base.mesh.points, k), base.mesh.simplices};
    const std::string warning =
        "Coordinates from 1e-200 to 1e+200 in magnitude are too far apart for any one scale: some squared distances "
        "overflow or underflow, and simplices or nearest vertices may be missed.";
    for (const SearchMode mode : {SearchMode::locate, SearchMode::nearest, SearchMode::simplex}) {
        for (const bool complete : {false, true}) {
            const SearchOptions options{mode, mode != SearchMode::simplex, QueryOrder::input, complete};
            // The mesh at 2^-156 is badly scaled to the host's solver, which
            // says so; the search's own warnings come around the module's.
            const Answers want = search(atScale, times(base.queries, k), options);
            ASSERT_TRUE(want.ok()) << nameOf(mode) << ": " << want.error.value_or("");
            const Answers got = search(base.mesh, queries, options);
            ASSERT_TRUE(got.ok()) << nameOf(mode) << ": " << got.error.value_or("");
            ASSERT_FALSE(got.warnings.empty()) << nameOf(mode);
            EXPECT_EQ(got.warnings.front().text, warning) << nameOf(mode);
            EXPECT_EQ(got.warnings.front().count, 1) << nameOf(mode);
            for (const auto& w : want.warnings)
                EXPECT_TRUE(std::any_of(got.warnings.begin(), got.warnings.end(),
                                        [&](const korvex::Warning& g) { return g.text == w.text; }))
                    << nameOf(mode) << ": " << w.text;
            if (mode == SearchMode::nearest) {
                EXPECT_EQ(got.warnings.back().text, kLostText);
                EXPECT_EQ(got.warnings.back().count, 1);  // the square of about 1e200
                EXPECT_EQ(got.second[sz(base.queries.cols)], kInf);
            }
            const auto count = static_cast<std::ptrdiff_t>(want.index.size());
            const auto width = static_cast<std::ptrdiff_t>(got.width);
            EXPECT_TRUE(sameBits({got.index.begin(), got.index.begin() + count}, want.index)) << nameOf(mode);
            std::vector<double> second(want.second.begin(), want.second.end());
            if (mode == SearchMode::nearest)
                for (double& d : second) d = std::ldexp(d, -2 * k);
            EXPECT_TRUE(sameBits({got.second.begin(), got.second.begin() + count * width}, second)) << nameOf(mode);
        }
    }
}

}  // namespace
}  // namespace halbrin_test
