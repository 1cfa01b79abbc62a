// Tests of interpolateLinear and interpolateNearest: a linear field comes back
// at every query that the complete search places, on meshes with a hole, in
// either layout of the tables; misses and numbers that name nothing get the
// fill value; the nearest vertex's row is copied as it is.
#include "halbrin/complete.h"
#include "halbrin/interpolate.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace halbrin_test {
namespace {

using halbrin::interpolateLinear;
using halbrin::interpolateNearest;
using halbrin::TableSpan;
using halbrin::TableView;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three linear fields a . x + b per dimension, one per column.
struct LinearFields {
    std::array<std::array<double, 3>, 3> a{{{1.5, -2.0, 0.25}, {0.5, 3.0, -1.0}, {-0.75, 0.125, 2.0}}};
    std::array<double, 3> b{0.3, -7.0, 11.0};

    double at(int32_t k, const double* x, int32_t dim) const {
        double sum = b[sz(k)];
        for (int32_t d = 0; d < dim; ++d) sum += a[sz(k)][sz(d)] * x[d];
        return sum;
    }
    // The fields at the mesh's points, row-major: point v's three values at 3v.
    std::vector<double> atPoints(const Mesh& m) const {
        std::vector<double> values;
        for (int32_t v = 0; v < m.numPoints(); ++v)
            for (int32_t k = 0; k < 3; ++k) values.push_back(at(k, m.point(v), m.dim));
        return values;
    }
};

// The same values column-major: field k of point v at k*rows + v.
std::vector<double> transposed(const std::vector<double>& rowMajor, int64_t rows, int64_t columns) {
    std::vector<double> out(rowMajor.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c)
            out[static_cast<size_t>(c * rows + r)] = rowMajor[static_cast<size_t>(r * columns + c)];
    return out;
}

// A grid with a hole in the middle: the cells whose centre lies in the box
// [lo, hi] in the first two coordinates are left out.
Mesh holed(const Mesh& grid, double lo, double hi) {
    return keepSimplices(grid, [&](int32_t s) {
        const auto c = centroid(grid, s);
        return !(c[0] > lo && c[0] < hi && c[1] > lo && c[1] < hi);
    });
}

struct HoledCase {
    const char* name;
    Mesh mesh;
    double low, high;  // the queries' box, around the mesh
};

std::vector<HoledCase> holedCases() {
    return {{"square grid with a hole", holed(squareGrid(12, 12, 0.2, 3), 4, 8), -1, 13},
            {"cube grid with a hole", holed(cubeGrid(5, 0.1, 5), 1.5, 3.5), -0.5, 5.5}};
}

TEST(InterpolateLinear, LinearFieldsComeBackOnMeshesWithAHole) {
    const LinearFields fields;
    for (const HoledCase& c : holedCases()) {
        const Mesh& m = c.mesh;
        const Dense queries = randomQueries(m.dim, 3000, c.low, c.high, 18);
        const halbrin::Answers a = search(m, queries, {halbrin::SearchMode::locate, true, halbrin::QueryOrder::input, true});
        ASSERT_TRUE(a.ok()) << c.name;
        int64_t misses = 0;
        for (const double s : a.index) misses += std::isnan(s) ? 1 : 0;
        ASSERT_GT(misses, 100) << c.name;  // outside and in the hole
        ASSERT_LT(misses, 2000) << c.name;

        const std::vector<double> values = fields.atPoints(m);
        const int64_t n = m.numPoints(), count = queries.cols;
        std::vector<double> out(static_cast<size_t>(count) * 3);
        EXPECT_EQ(interpolateLinear(viewOf(m), viewOf(queries), a.index.data(), a.second.data(),
                                    TableView::rowMajor(values.data(), n, 3),
                                    TableSpan::rowMajor(out.data(), count, 3), -1.0),
                  misses)
            << c.name;
        for (int32_t q = 0; q < count; ++q) {
            const double* x = queries.data.data() + sz(q) * sz(m.dim);
            for (int32_t k = 0; k < 3; ++k) {
                const double got = out[sz(q) * 3 + sz(k)];
                if (std::isnan(a.index[sz(q)]))
                    EXPECT_EQ(got, -1.0) << c.name << " query " << q;
                else
                    EXPECT_NEAR(got, fields.at(k, x, m.dim), 1e-12) << c.name << " query " << q;
            }
        }

        // Column-major tables give the same bits.
        const std::vector<double> byColumn = transposed(values, n, 3);
        std::vector<double> outByColumn(out.size());
        interpolateLinear(viewOf(m), viewOf(queries), a.index.data(), a.second.data(),
                          TableView::columnMajor(byColumn.data(), n, 3),
                          TableSpan::columnMajor(outByColumn.data(), count, 3), -1.0);
        const std::vector<double> back = transposed(outByColumn, 3, count);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(sameBits(back[i], out[i])) << c.name << " " << i;
    }
}

TEST(InterpolateLinear, WorkedExampleOfTheHeader) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 2, 4}, {1, 4, 3}});
    const std::vector<double> values{1, 3, 4, 6};
    const Dense query = fromColumns({{0.5, 0.5}});
    const double index[] = {1};
    const double coords[] = {0.5, 0, 0.5};
    double out = 0;
    EXPECT_EQ(interpolateLinear(viewOf(m), viewOf(query), index, coords, TableView::rowMajor(values.data(), 4, 1),
                                TableSpan::rowMajor(&out, 1, 1), kNaN),
              0);
    EXPECT_EQ(out, 3.5);
}

// A query at a vertex of its simplex gets the vertex's values bit for bit,
// whatever its coordinates say; one a rounding away from it does not.
TEST(InterpolateLinear, AtAVertexItsValuesExactly) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}}, {{1, 2, 3}});
    const double third = 1.0 / 3.0;
    const std::vector<double> values{third, 0.1, 7, 0.7, -2, 1e300};  // two columns
    const Dense queries = fromColumns({{1, 0}, {0, 1}, {std::nextafter(1.0, 2.0), 0}});
    const double index[] = {1, 1, 1};
    const double coords[] = {1e-17, 1 - 1e-16, 1e-17, 0.1, 0.2, 0.7, 0, 1, 0};
    std::vector<double> out(6);
    EXPECT_EQ(interpolateLinear(viewOf(m), viewOf(queries), index, coords, TableView::rowMajor(values.data(), 3, 2),
                                TableSpan::rowMajor(out.data(), 3, 2), kNaN),
              0);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 0.7);
    EXPECT_EQ(out[2], -2);
    EXPECT_EQ(out[3], 1e300);
    EXPECT_EQ(out[4], 7);  // the sum, from coordinates (0, 1, 0)
    EXPECT_EQ(out[5], 0 * 0.1 + 1 * 0.7 + 0 * 1e300);
}

// Numbers that name no simplex, and a simplex that names a vertex past the
// values' rows and the points, give the fill value; the sum is a_0*v_0 +
// a_1*v_1 + a_2*v_2 in that order.
TEST(InterpolateLinear, WhatNamesNothingGetsTheFillValue) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 2, 4}, {1, 4, 3}, {1, 2, 5}});
    const std::vector<double> values{1, 10, 100, 1000};
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> index{kNaN, 0, 4, 1.5, -inf, inf, 3, 2, 1};
    const int64_t count = static_cast<int64_t>(index.size());
    std::vector<double> coords, at;
    for (int64_t i = 0; i < count; ++i) {
        coords.insert(coords.end(), {0.25, 0.5, 0.25});
        at.insert(at.end(), {0.3, 0.3});  // at no vertex
    }
    std::vector<double> out(index.size(), 0.0);
    EXPECT_EQ(interpolateLinear(viewOf(m), {count, at.data()}, index.data(), coords.data(),
                                TableView::rowMajor(values.data(), 4, 1), TableSpan::rowMajor(out.data(), count, 1),
                                7.0),
              7);
    const double second = 0.25 * 1 + 0.5 * 1000 + 0.25 * 100;
    const double first = 0.25 * 1 + 0.5 * 10 + 0.25 * 1000;
    EXPECT_EQ(out, (std::vector<double>{7, 7, 7, 7, 7, 7, 7, second, first}));
    // Three rows of values for four points: vertex 4 has none.
    std::vector<double> fewer(2);
    EXPECT_EQ(interpolateLinear(viewOf(m), {2, at.data()}, index.data() + 7, coords.data(),
                                TableView::rowMajor(values.data(), 3, 1), TableSpan::rowMajor(fewer.data(), 2, 1),
                                7.0),
              2);
}

TEST(InterpolateLinear, NoColumnsAndNoQueries) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}}, {{1, 2, 3}});
    const Dense queries = fromColumns({{0.3, 0.5}, {5, 5}});
    const double index[] = {1, kNaN};
    const double coords[] = {0.2, 0.3, 0.5, kNaN, kNaN, kNaN};
    const double values[] = {1, 2, 3};
    EXPECT_EQ(interpolateLinear(viewOf(m), viewOf(queries), index, coords, TableView::rowMajor(values, 3, 0),
                                TableSpan::rowMajor(nullptr, 2, 0), 0.0),
              1);
    EXPECT_EQ(interpolateLinear(viewOf(m), viewOf(queries), index, coords, TableView::rowMajor(values, 3, 1),
                                TableSpan::rowMajor(nullptr, 0, 1), 0.0),
              0);
}

TEST(InterpolateNearest, TheVertexsRowAsItIs) {
    // Values of every kind of double, copied bit for bit; a NaN value stays one.
    // Four points, two values each, row-major: point v's at 2v.
    const std::vector<double> values{-0.0, 1e-310, kNaN, 5, 3, -4, 2.5, 8};
    const std::vector<double> index{4, 1, kNaN, 2, 0, 5, 3};
    std::vector<double> out(index.size() * 2, 0.0);
    EXPECT_EQ(interpolateNearest(index.data(), nullptr, TableView::rowMajor(values.data(), 4, 2),
                                 TableSpan::rowMajor(out.data(), 7, 2), -9.0),
              3);
    const std::vector<double> want{2.5, 8, -0.0, 1e-310, -9, -9, kNaN, 5, -9, -9, -9, -9, 3, -4};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(sameBits(out[i], want[i])) << i;

    // A NaN distance (a query with a NaN coordinate): no nearest vertex.
    const std::vector<double> distance{0.5, kNaN, 0, 1, 1, 1, 2};
    EXPECT_EQ(interpolateNearest(index.data(), distance.data(), TableView::rowMajor(values.data(), 4, 2),
                                 TableSpan::rowMajor(out.data(), 7, 2), -9.0),
              4);
    EXPECT_EQ(out[0], 2.5);
    EXPECT_EQ(out[2], -9);
    EXPECT_EQ(out[3], -9);
}

}  // namespace
}  // namespace halbrin_test
