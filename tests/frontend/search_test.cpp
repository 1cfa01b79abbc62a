// Tests of halbrin::search, the one pipeline of the front ends, on the built
// module: each answer belongs to its own query whatever order the module saw
// them in, completing after the return to input order gives what completing
// before it gives, and every shape of input ends in the module's message.
#include "face/search.h"
#include "engine/engine.h"
#include "engine/mesh_view.h"
#include "order/spatial_order.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <string>

namespace halbrin_test {
namespace {

using halbrin::engine::Engine;

using halbrin::Answers;
using halbrin::QueryOrder;
using halbrin::SearchMode;
using halbrin::SearchOptions;

// A grid with a wall the walk runs into, so that the exact search has work.
Mesh walledSquares() {
    const Mesh g = squareGrid(16, 16, 0.2, 7);
    return keepSimplices(g, [&](int32_t s) {
        const auto c = centroid(g, s);
        return !(c[0] > 7 && c[0] < 9 && c[1] < 14);
    });
}

Mesh walledCubes() {
    const Mesh g = cubeGrid(6, 0.1, 11);
    return keepSimplices(g, [&](int32_t s) {
        const auto c = centroid(g, s);
        return !(c[0] > 2 && c[0] < 4 && c[1] < 5);
    });
}

const SearchMode kModes[] = {SearchMode::locate, SearchMode::nearest, SearchMode::simplex};

TEST(Search, InInputOrderWithoutCompletingItIsTheModulesOwnCall) {
    const Mesh m = walledSquares();
    const Dense queries = randomQueries(2, 600, -0.5, 16.5, 3);
    for (const SearchMode mode : kModes) {
        const bool second = mode != SearchMode::simplex;
        const Answers got = search(m, queries, {mode, second, QueryOrder::input, false});
        ASSERT_TRUE(got.ok()) << nameOf(mode) << ": " << got.error.value_or("");
        const halbrin_test::Answers plain = moduleAnswers(m, queries, static_cast<double>(mode));
        EXPECT_TRUE(sameBits(got.index, plain.index)) << nameOf(mode);
        EXPECT_TRUE(sameBits(got.second, plain.second)) << nameOf(mode);
        EXPECT_EQ(got.width, mode == SearchMode::locate ? 3 : second ? 1 : 0) << nameOf(mode);
        EXPECT_FALSE(got.exact) << nameOf(mode);
        EXPECT_TRUE(got.warnings.empty()) << nameOf(mode);
        EXPECT_GT(got.accounting.arraysCreated, 0) << nameOf(mode);
    }
}

// The exact search takes no order: it is the prepared mesh's answers in
// either order, and a mesh prepared once answers as one prepared per search.
TEST(Search, TheExactSearchIsThePreparedMeshsInEitherOrder) {
    const Mesh meshes[] = {walledSquares(), walledCubes()};
    for (const Mesh& m : meshes) {
        const Dense queries = randomQueries(m.dim, 600, -0.5, m.dim == 2 ? 16.5 : 6.5, 3);
        const auto prepared = halbrin::prepare({m.points.view(), m.simplices.view()});
        ASSERT_TRUE(prepared);
        const Engine engine(viewOf(m));
        for (const SearchMode mode : kModes) {
            const bool second = mode != SearchMode::simplex;
            std::vector<int64_t> found(sz(queries.cols));
            std::vector<double> values(sz(queries.cols) * (mode == SearchMode::locate ? sz(m.dim) + 1 : 1));
            if (mode == SearchMode::nearest)
                engine.nearest(viewOf(queries), found.data(), values.data());
            else
                engine.locate(viewOf(queries), found.data(), second ? values.data() : nullptr);
            std::vector<double> index(found.size());
            for (size_t i = 0; i < found.size(); ++i) index[i] = found[i] >= 0 ? double(found[i] + 1) : std::nan("");
            if (!second) values.clear();
            int64_t placed = std::count_if(found.begin(), found.end(), [](int64_t v) { return v >= 0; });
            for (const QueryOrder order : {QueryOrder::input, QueryOrder::spatial}) {
                const std::string where = std::to_string(m.dim) + "-D " + nameOf(mode) +
                                          (order == QueryOrder::spatial ? ", spatial" : ", input");
                const Answers got = search(m, queries, {mode, second, order, true});
                ASSERT_TRUE(got.ok()) << where << ": " << got.error.value_or("");
                EXPECT_TRUE(sameBits(got.index, index)) << where;
                EXPECT_TRUE(sameBits(got.second, values)) << where;
                ASSERT_TRUE(got.exact) << where;
                EXPECT_EQ(got.exact->searched, queries.cols) << where;
                EXPECT_EQ(got.exact->found, placed) << where;
                const Answers kept = halbrin::search(*prepared, queries.view(), {mode, second, order, true});
                EXPECT_TRUE(sameBits(kept.index, index)) << where;
                EXPECT_TRUE(sameBits(kept.second, values)) << where;
            }
        }
    }
}

// A large batch in no spatial order is searched along a curve and answered
// in input order: the answers are the engine's for each query as given, bit
// for bit.
TEST(Search, AScatteredBatchIsSearchedInCurveOrderWithTheSameAnswers) {
    const Mesh m = walledSquares();
    const Dense queries = randomQueries(2, 40000, -0.5, 16.5, 9);
    const auto prepared = halbrin::prepare({m.points.view(), m.simplices.view()});
    const Engine engine(viewOf(m));
    std::vector<int64_t> found(sz(queries.cols));
    std::vector<double> coords(sz(queries.cols) * 3);
    engine.locate(viewOf(queries), found.data(), coords.data());
    const Answers got = halbrin::search(*prepared, queries.view(), {SearchMode::locate, true, QueryOrder::input, true});
    ASSERT_TRUE(got.ok());
    for (size_t i = 0; i < found.size(); ++i)
        ASSERT_TRUE(found[i] < 0 ? std::isnan(got.index[i]) : got.index[i] == double(found[i] + 1)) << i;
    EXPECT_TRUE(sameBits(got.second, coords));
    const Answers nearest =
        halbrin::search(*prepared, queries.view(), {SearchMode::nearest, true, QueryOrder::input, true});
    std::vector<int64_t> vertex(found.size());
    std::vector<double> dist(found.size());
    engine.nearest(viewOf(queries), vertex.data(), dist.data());
    EXPECT_TRUE(sameBits(nearest.second, dist));
}

// The spatial order runs before the module's checks: queries of any number of
// rows (the transpose of a batch, say) must reach them. A fixed array of 64
// axes in the order once overflowed from 65 rows and crashed from 70.
TEST(Search, QueriesOfEveryShapeGetTheModulesMessage) {
    const Mesh m = mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}});
    const int32_t rowCounts[] = {0, 1, 3, 63, 64, 65, 70, 1000};
    const int32_t colCounts[] = {0, 1, 2, 5};
    for (const int32_t rows : rowCounts) {
        for (const int32_t cols : colCounts) {
            Dense queries = zeros(rows, cols);
            std::fill(queries.data.begin(), queries.data.end(), 0.5);
            for (const SearchMode mode : kModes) {
                for (const QueryOrder order : {QueryOrder::input, QueryOrder::spatial}) {
                    for (const bool complete : {false, true}) {
                        const Answers a = search(m, queries, {mode, true, order, complete});
                        EXPECT_EQ(a.error.value_or("no error"), "X and XI must be in the same dimension.")
                            << rows << "-by-" << cols << " queries, " << nameOf(mode);
                        EXPECT_TRUE(a.index.empty() && a.second.empty() && !a.exact);
                    }
                }
            }
        }
    }
    const Dense badTable = fromRows({{1, 2}});
    const Answers a = halbrin::search(builtModule(), {m.points.view(), badTable.view()}, zeros(2, 3).view(),
                                      {SearchMode::locate, true, QueryOrder::spatial, true});
    EXPECT_EQ(a.error.value_or("no error"), "Not a proper TRIANGLE input.");
}

// A mesh of many dimensions is searched like any other: the spatial order has
// no bit per axis to give and keeps the input order.
TEST(Search, ASimplexInSeventyDimensionsIsSearchedInEitherOrder) {
    const int32_t dim = 70;
    Mesh m;
    m.dim = dim;
    m.points = zeros(dim, dim + 1);  // the origin and the unit vectors
    for (int32_t k = 0; k < dim; ++k) m.points.data[sz(k + 1) * sz(dim) + sz(k)] = 1.0;
    m.simplices = zeros(1, dim + 1);
    for (int32_t c = 0; c <= dim; ++c) m.simplices.data[sz(c)] = c + 1;
    Dense queries = zeros(dim, 3);
    std::fill(queries.data.begin(), queries.data.end(), 0.005);
    queries.data[0] = 2.0;  // query 0 lies outside
    for (const QueryOrder order : {QueryOrder::input, QueryOrder::spatial}) {
        const Answers a = search(m, queries, {SearchMode::simplex, false, order, true});
        ASSERT_TRUE(a.ok()) << a.error.value_or("");
        EXPECT_TRUE(std::isnan(a.index[0]));
        EXPECT_EQ(a.index[1], 1);
        EXPECT_EQ(a.index[2], 1);
        ASSERT_TRUE(a.exact);
        EXPECT_EQ(a.exact->searched, 3);
        EXPECT_EQ(a.exact->found, 2);
    }
}

TEST(Search, NoSimplicesOrNoQueriesFindNothingAndCompleteNothing) {
    const Mesh square = mesh({{0, 0}, {1, 0}, {1, 1}}, {{1, 2, 3}});
    const Mesh bare{2, square.points, zeros(0, 3)};
    struct Case {
        const char* name;
        const Mesh& mesh;
        int32_t queries;
    };
    const Case cases[] = {{"no simplices", bare, 4}, {"no queries", square, 0}};
    for (const Case& c : cases) {
        const Dense queries = randomQueries(2, c.queries, 0, 1, 5);
        for (const SearchMode mode : kModes) {
            for (const bool second : {false, true}) {
                const std::string where = std::string(c.name) + ", " + nameOf(mode) + (second ? ", second" : "");
                const Answers a = search(c.mesh, queries, {mode, second, QueryOrder::spatial, true});
                ASSERT_TRUE(a.ok()) << where << ": " << a.error.value_or("");
                EXPECT_TRUE(a.index.empty() && a.second.empty()) << where;
                EXPECT_EQ(a.width, !second                       ? 0
                                   : mode == SearchMode::locate  ? 3
                                   : mode == SearchMode::nearest ? 1
                                                                 : 0)
                    << where;
                ASSERT_TRUE(a.exact) << where;
                EXPECT_EQ(a.exact->searched, c.queries) << where;
                EXPECT_EQ(a.exact->found, 0) << where;
            }
        }
    }
}

TEST(Search, TheHostsErrorsAndTheModulesWarningsComeThrough) {
    // With no coordinates every distance is 0 and the descent never moves: a
    // simplex of the start vertex alone uses up the walk's budget.
    const Mesh point{0, zeros(0, 1), fromRows({{1}})};
    const Answers warned = search(point, zeros(0, 3), {SearchMode::nearest, true, QueryOrder::spatial, true});
    ASSERT_TRUE(warned.ok()) << warned.error.value_or("");
    ASSERT_EQ(warned.warnings.size(), 1u);
    EXPECT_EQ(warned.warnings[0].text, "One or more points did not converge.");
    EXPECT_EQ(std::vector<double>(warned.index.begin(), warned.index.end()), (std::vector<double>{1, 1, 1}));

    const Mesh m = walledSquares();
    const Dense queries = randomQueries(2, 50, -0.5, 16.5, 3);
    const FailingOperation failing(1);
    const Answers failed = search(m, queries, {SearchMode::locate, true, QueryOrder::spatial, false});
    EXPECT_FALSE(failed.error.value_or("").empty());
    EXPECT_TRUE(failed.index.empty() && !failed.exact);
}

// Vertices and queries 1e-300 apart along z: the grids of the complete
// search once took the cells of the box's volume along x and y (2^40 of
// them), and the search ended with bad_alloc.
TEST(Search, ANearlyFlatMeshIsCompletedWithGridsOfItsOwnSize) {
    const Mesh m = mesh(
        {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}, {0, 0, 1e-300}, {4, 0, 1e-300}, {0, 4, 1e-300}, {4, 4, 1e-300}},
        {{1, 2, 4, 8}, {1, 2, 6, 8}, {1, 3, 4, 8}, {1, 3, 7, 8}, {1, 5, 6, 8}, {1, 5, 7, 8}});
    const Dense queries = fromColumns({{1, 1, 0}, {3, 2, 5e-301}, {8, 0, 0}, {2, 2, 1e-300}});
    for (const SearchMode mode : kModes) {
        const Answers a = search(m, queries, {mode, true, QueryOrder::spatial, true});
        ASSERT_TRUE(a.ok()) << nameOf(mode) << ": " << a.error.value_or("");
        ASSERT_TRUE(a.exact) << nameOf(mode);
        ASSERT_EQ(a.index.size(), 4u) << nameOf(mode);
        if (mode != SearchMode::nearest) continue;
        for (int32_t q = 0; q < queries.cols; ++q)
            EXPECT_EQ(a.index[sz(q)] - 1, bruteNearest(m, queries, q).vertex) << "query " << q;
    }
}

}  // namespace
}  // namespace halbrin_test
