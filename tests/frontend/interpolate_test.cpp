// Tests of interpolateLinear, interpolateQuadratic and interpolateNearest: a
// linear (quadratic) field comes back
// at every query that the exact search places, on meshes with a hole, in
// either layout of the tables; misses and numbers that name nothing get the
// fill value; the nearest vertex's row is copied as it is.
#include "face/interpolate.h"
#include "engine/mesh_view.h"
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
using halbrin::interpolateQuadratic;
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
        const halbrin::Answers a =
            search(m, queries, {halbrin::SearchMode::locate, true, halbrin::QueryOrder::input, true});
        ASSERT_TRUE(a.ok()) << c.name;
        int64_t misses = 0;
        for (const double s : a.index) misses += std::isnan(s) ? 1 : 0;
        ASSERT_GT(misses, 100) << c.name;  // outside and in the hole
        ASSERT_LT(misses, 2000) << c.name;

        const std::vector<double> values = fields.atPoints(m);
        const int64_t n = m.numPoints(), count = queries.cols;
        std::vector<double> out(static_cast<size_t>(count) * 3);
        EXPECT_EQ(interpolateLinear(viewOf(m), viewOf(queries), a.index.data(), a.second.data(),
                                    TableView::rowMajor(values.data(), n, 3), TableSpan::rowMajor(out.data(), count, 3),
                                    -1.0),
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
    EXPECT_EQ(
        interpolateLinear(viewOf(m), {count, at.data()}, index.data(), coords.data(),
                          TableView::rowMajor(values.data(), 4, 1), TableSpan::rowMajor(out.data(), count, 1), 7.0),
        7);
    const double second = 0.25 * 1 + 0.5 * 1000 + 0.25 * 100;
    const double first = 0.25 * 1 + 0.5 * 10 + 0.25 * 1000;
    EXPECT_EQ(out, (std::vector<double>{7, 7, 7, 7, 7, 7, 7, second, first}));
    // Three rows of values for four points: vertex 4 has none.
    std::vector<double> fewer(2);
    EXPECT_EQ(interpolateLinear(viewOf(m), {2, at.data()}, index.data() + 7, coords.data(),
                                TableView::rowMajor(values.data(), 3, 1), TableSpan::rowMajor(fewer.data(), 2, 1), 7.0),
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

// Quadratic elements with their middle nodes in MSH's order: two 6-node
// triangles of a skewed square (the node table column-major across them) and
// a 10-node tetrahedron. A quadratic field comes back to rounding where the
// corners' weights miss it, and a query at a middle node gets its values.
size_t zi(int64_t i) { return static_cast<size_t>(i); }

// Points as rows, simplices as rows of 1-based corners.
Mesh meshOf(const std::vector<std::vector<double>>& points, const std::vector<std::vector<int32_t>>& simplices) {
    Mesh m;
    m.dim = static_cast<int32_t>(points[0].size());
    m.points = {m.dim, static_cast<int32_t>(points.size()), {}};
    for (const auto& p : points) m.points.data.insert(m.points.data.end(), p.begin(), p.end());
    m.simplices = {static_cast<int32_t>(simplices.size()), m.dim + 1, {}};
    for (int32_t j = 0; j <= m.dim; ++j)
        for (const auto& s : simplices) m.simplices.data.push_back(s[zi(j)]);
    return m;
}

struct QuadraticCase {
    const char* name;
    std::vector<std::vector<double>> corners;
    std::vector<std::vector<int32_t>> simplices;  // 1-based corners
    std::vector<std::vector<int>> edges;          // per simplex: the corners (0-based) of each middle node
};

TEST(InterpolateQuadratic, QuadraticFieldsComeBackAndANodeGetsItsValues) {
    const QuadraticCase cases[] = {
        {"triangles", {{0, 0}, {2, 0.5}, {2.5, 2}, {0.2, 1.5}}, {{1, 2, 3}, {1, 3, 4}}, {{0, 1}, {1, 2}, {2, 0}}},
        {"tetrahedron",
         {{0, 0, 0}, {2, 0, 0.3}, {0.4, 1.5, 0}, {0.1, 0.2, 1.7}},
         {{1, 2, 3, 4}},
         {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {2, 3}, {1, 3}}},
    };
    const auto f = [](const std::vector<double>& x) {
        return x.size() == 2 ? 1 + x[0] * x[0] - 2 * x[0] * x[1] + 0.5 * x[1] * x[1] - x[1]
                             : x[0] * x[0] + x[1] * x[2] - 3 * x[2] * x[2] + x[0];
    };
    for (const auto& c : cases) {
        const auto dim = static_cast<int64_t>(c.corners[0].size());
        const auto numSimplices = static_cast<int64_t>(c.simplices.size());
        const int64_t per = halbrin::quadraticNodes(dim);
        // The corners, then a middle node per edge of each simplex (shared
        // edges get a node each: the sums do not care).
        std::vector<std::vector<double>> points = c.corners;
        std::vector<double> nodes(static_cast<size_t>(per * numSimplices));
        for (int64_t s = 0; s < numSimplices; ++s) {
            const auto& corner = c.simplices[zi(s)];
            for (int64_t j = 0; j <= dim; ++j) nodes[zi(j * numSimplices + s)] = corner[zi(j)];
            for (size_t e = 0; e < c.edges.size(); ++e) {
                const auto& a = c.corners[zi(corner[zi(c.edges[e][0])] - 1)];
                const auto& b = c.corners[zi(corner[zi(c.edges[e][1])] - 1)];
                std::vector<double> mid;
                for (int64_t d = 0; d < dim; ++d) mid.push_back(0.5 * (a[zi(d)] + b[zi(d)]));
                points.push_back(mid);
                nodes[zi((dim + 1 + static_cast<int64_t>(e)) * numSimplices + s)] = static_cast<double>(points.size());
            }
        }
        const Mesh m = meshOf(points, c.simplices);
        std::vector<double> values;
        for (const auto& p : points) values.push_back(f(p));
        // Queries in the last simplex at coordinates lambda, and one at its
        // first middle node with coordinates a rounding off.
        const std::vector<std::vector<double>> lambdas =
            dim == 2 ? std::vector<std::vector<double>>{{0.2, 0.3, 0.5}, {0.7, 0.1, 0.2}}
                     : std::vector<std::vector<double>>{{0.1, 0.2, 0.3, 0.4}, {0.55, 0.05, 0.25, 0.15}};
        std::vector<std::vector<double>> at;
        std::vector<double> coords, index, expected;
        const auto& last = c.simplices.back();
        for (const auto& l : lambdas) {
            std::vector<double> q(zi(dim), 0.0);
            for (int64_t j = 0; j <= dim; ++j)
                for (int64_t d = 0; d < dim; ++d) q[zi(d)] += l[zi(j)] * c.corners[zi(last[zi(j)] - 1)][zi(d)];
            at.push_back(q);
            coords.insert(coords.end(), l.begin(), l.end());
            index.push_back(static_cast<double>(numSimplices));
            expected.push_back(f(q));
        }
        const auto middle = static_cast<size_t>(nodes[zi((dim + 1) * numSimplices + numSimplices - 1)]) - 1;
        at.push_back(points[middle]);
        const double half = std::nextafter(0.5, 0.0);
        coords.insert(coords.end(), {half, half, 0.0});
        if (dim == 3) coords.push_back(0.0);
        index.push_back(static_cast<double>(numSimplices));
        expected.push_back(values[middle]);

        Dense queries{static_cast<int32_t>(dim), static_cast<int32_t>(at.size()), {}};
        for (const auto& q : at) queries.data.insert(queries.data.end(), q.begin(), q.end());
        const auto count = static_cast<int64_t>(at.size());
        std::vector<double> out(zi(count)), linear(zi(count));
        const TableView table = TableView::rowMajor(values.data(), static_cast<int64_t>(values.size()), 1);
        EXPECT_EQ(interpolateQuadratic(viewOf(m), viewOf(queries), index.data(), coords.data(), nodes.data(), table,
                                       TableSpan::rowMajor(out.data(), count, 1), kNaN),
                  0);
        interpolateLinear(viewOf(m), viewOf(queries), index.data(), coords.data(), table,
                          TableSpan::rowMajor(linear.data(), count, 1), kNaN);
        for (int64_t i = 0; i + 1 < count; ++i) {
            EXPECT_NEAR(out[zi(i)], expected[zi(i)], 1e-13) << c.name << " query " << i;
            EXPECT_GT(std::abs(linear[zi(i)] - expected[zi(i)]), 1e-3) << c.name << " query " << i;
        }
        EXPECT_EQ(out.back(), expected.back()) << c.name << ": at a middle node, its value as it is";
    }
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
