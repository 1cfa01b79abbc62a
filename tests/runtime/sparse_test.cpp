// The built-in "sparse": triplets to compressed columns, and its refusals.
#include "test_support.h"

#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <utility>

namespace {

using runtime_test::builtin;
using runtime_test::column;
using runtime_test::dataOf;
using runtime_test::HostBalance;
using runtime_test::Input;
using runtime_test::intsOf;
using runtime_test::row;
using runtime_test::scalar;

// A matrix in compressed-column form, indices from 0. Column c owns the entries from starts[c] up
// to, not including, starts[c + 1] of rowIndices and values, so starts has cols + 1 elements and
// its last is the number of stored entries.
struct Expected {
    int32_t rows;
    int32_t cols;
    std::vector<int32_t> starts;
    std::vector<int32_t> rowIndices;
    std::vector<double> values;
};

// The checks go from general to particular: the call must have succeeded, then given one output,
// then a present one, before that output is dereferenced. A failed ASSERT leaves only this helper,
// so a caller's loop goes on to its next case. Values are compared exactly, with no tolerance.
void expectSparse(const korvex::CallResult& r, const Expected& e) {
    ASSERT_TRUE(r.ok()) << *r.error;
    ASSERT_EQ(r.outputs.size(), 1u);
    ASSERT_TRUE(r.outputs[0].has_value());
    const korvex::Matrix& m = *r.outputs[0];
    EXPECT_TRUE(m.sparse());
    EXPECT_EQ(m.rows(), e.rows);
    EXPECT_EQ(m.cols(), e.cols);
    EXPECT_EQ(intsOf(m.columnStarts()), e.starts);
    EXPECT_EQ(intsOf(m.rowIndices()), e.rowIndices);
    EXPECT_EQ(dataOf(m), e.values);
}

TEST(Sparse, IncidenceOfTwoTrianglesOverFourVertices) {
    // Rows (1 2 3) and (1 3 4), passed as the module does: the row numbers in
    // every column, then a copy of the table, column-major.
    HostBalance balance;
    // Read column-major, i and j pair up as (1,1) (2,1) (1,2) (2,3) (1,3) (2,4). Columns 1 to 4
    // thus hold 2, 1, 2 and 1 entries, whose running total gives the starts 0 2 3 5 6. The pair
    // (2,3) comes before (1,3), so column 3 also needs its rows put in order.
    const Input i{2, 3, {1, 2, 1, 2, 1, 2}};
    const Input j{2, 3, {1, 1, 2, 3, 3, 4}};
    expectSparse(builtin("sparse", {i, j, scalar(1), scalar(2), scalar(4)}),
                 {2, 4, {0, 2, 3, 5, 6}, {0, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 1, 1}});
}

TEST(Sparse, ShapesOfTheResult) {
    // Declared first and so destroyed last: the live counts are compared after the later locals
    // are gone.
    HostBalance balance;
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        Expected expected;
    };
    // In the first case row 2 collects 0.5 + 0.25 + 1 = 1.75 around row 1's single 7, and the
    // result lists row 1 first. A scalar v stands for every pair, as in the empty-column case,
    // where both entries are 5.
    const Case cases[] = {
        {"duplicates are summed into one entry, in input order",
         {column({2, 1, 2, 2}), column({1, 1, 1, 1}), column({0.5, 7, 0.25, 1}), scalar(3), scalar(1)},
         {3, 1, {0, 2}, {0, 1}, {7, 1.75}}},
        {"duplicates summing to zero still give one stored entry",
         {column({1, 1}), column({1, 1}), column({1, -1}), scalar(1), scalar(1)},
         {1, 1, {0, 1}, {0}, {0}}},
        {"an empty column has equal starts",
         {column({1, 2}), column({1, 3}), scalar(5), scalar(2), scalar(3)},
         {2, 3, {0, 1, 1, 2}, {0, 1}, {5, 5}}},
        {"rows ascend within a column whatever the input order",
         {column({4, 1, 3, 2}), column({2, 2, 2, 2}), column({40, 10, 30, 20}), scalar(4), scalar(2)},
         {4, 2, {0, 0, 4}, {0, 1, 2, 3}, {10, 20, 30, 40}}},
        {"no pairs at all",
         {Input{0, 0, {}}, Input{0, 0, {}}, scalar(1), scalar(3), scalar(2)},
         {3, 2, {0, 0, 0}, {}, {}}},
        {"an empty matrix", {Input{0, 0, {}}, Input{0, 0, {}}, scalar(1), scalar(0), scalar(0)}, {0, 0, {0}, {}, {}}},
        {"i and j of different shapes but the same size",
         {row({1, 2}), column({2, 1}), row({3, 4}), scalar(2), scalar(2)},
         {2, 2, {0, 1, 2}, {1, 0}, {4, 3}}},
    };
    for (const Case& c : cases) {
        // The helper's failures carry its own line numbers, so the trace is what tells which case
        // failed.
        SCOPED_TRACE(c.name);
        expectSparse(builtin("sparse", c.inputs), c.expected);
    }
}

TEST(Sparse, LongColumnsAreSortedLikeShortOnes) {
    // More than the insertion-sort cutoff in one column, in descending order,
    // each row twice.
    HostBalance balance;
    std::vector<double> i, j, v;
    for (int k = 40; k >= 1; --k) {
        i.insert(i.end(), {double(k), double(k)});
        j.insert(j.end(), {1, 1});
        v.insert(v.end(), {double(k), 1000});
    }
    // Row k receives k and then 1000, so the 80 triplets shrink to 40 entries of k + 1000, the
    // first being 1001 in row index 0.
    Expected e{40, 1, {0, 40}, {}, {}};
    for (int k = 1; k <= 40; ++k) {
        e.rowIndices.push_back(k - 1);
        e.values.push_back(k + 1000.0);
    }
    expectSparse(builtin("sparse", {column(i), column(j), column(v), scalar(40), scalar(1)}), e);
}

// What summing each (i, j) in input order gives, compressed by columns.
Expected referenceOf(const std::vector<double>& i, const std::vector<double>& j, const std::vector<double>& v,
                     int32_t m, int32_t n) {
    // The column leads the key, so walking the map visits the entries column by column with rows
    // ascending, the order in which they are stored.
    std::map<std::pair<int32_t, int32_t>, double> sums;  // (column, row) -> sum
    for (size_t k = 0; k < i.size(); ++k) {
        // Indices arrive as doubles counted from 1. They must be whole and within m and n, since
        // nothing here checks them.
        const auto at = std::make_pair(static_cast<int32_t>(j[k]) - 1, static_cast<int32_t>(i[k]) - 1);
        const auto found = sums.find(at);
        if (found == sums.end())
            sums.emplace(at, v[k]);
        else
            found->second += v[k];
    }
    Expected e{m, n, {0}, {}, {}};
    int32_t c = 0;
    for (const auto& [at, sum] : sums) {
        // Before an entry of a later column, every column up to it is closed with the current
        // entry count. With one entry in column 0 and one in column 2, the second pushes 1 twice,
        // giving 0 1 1 so far.
        for (; c < at.first; ++c) e.starts.push_back(static_cast<int32_t>(e.rowIndices.size()));
        e.rowIndices.push_back(at.second);
        e.values.push_back(sum);
    }
    // Closes the last occupied column and any empty ones after it, which brings starts to n + 1
    // elements even when there are no triplets.
    for (; c < n; ++c) e.starts.push_back(static_cast<int32_t>(e.rowIndices.size()));
    return e;
}

TEST(Sparse, MatchesAReferenceOnRandomTriplets) {
    // Many duplicates, values whose sums depend on their order, columns short
    // and long: the compressed result must be what summing each (i, j) in
    // input order gives, bit for bit.
    HostBalance balance;
    // A fixed seed, so that a failing trial can be run again with the same triplets.
    std::mt19937 rng(20240614);
    // Doubles near 1e16 are 2 apart, so 1 + 1e16 - 1e16 gives 0 while 1e16 - 1e16 + 1 gives 1:
    // adding duplicates in another order shows in the sum.
    const double magnitudes[] = {1, 1e16, -1e16, 0.1, -3};
    std::uniform_int_distribution<size_t> pick(0, std::size(magnitudes) - 1);
    for (int trial = 0; trial < 40; ++trial) {
        // Rows run through 1, 6, 11 up to 31 and columns through 1 to 5. The last trial puts 508
        // triplets into 21 by 5 cells, so duplicates are certain there.
        const int32_t m = 1 + trial % 7 * 5;
        const int32_t n = 1 + trial % 5;
        std::uniform_int_distribution<int32_t> rowOf(1, m), colOf(1, n);
        std::vector<double> i, j, v;
        for (int k = 0; k < 1 + trial * 13; ++k) {
            i.push_back(rowOf(rng));
            j.push_back(colOf(rng));
            v.push_back(magnitudes[pick(rng)]);
        }
        SCOPED_TRACE(trial);
        expectSparse(builtin("sparse", {column(i), column(j), column(v), scalar(m), scalar(n)}),
                     referenceOf(i, j, v, m, n));
    }
    // Neighbouring columns far longer than a mesh's, with a few pairs
    // elsewhere: their keys are too many to be placed through a buffer.
    const int32_t m = 5000;
    const int32_t n = 16;
    std::uniform_int_distribution<int32_t> rowOf(1, m), longColumn(1, 2), anyColumn(1, n);
    std::vector<double> i, j, v;
    for (int k = 0; k < 70000; ++k) {
        i.push_back(rowOf(rng));
        // Every hundredth pair may fall in any column, 700 in all; the other 69300 share columns 1
        // and 2, several to a cell on average over 5000 rows.
        j.push_back(k % 100 == 0 ? anyColumn(rng) : longColumn(rng));
        v.push_back(magnitudes[pick(rng)]);
    }
    expectSparse(builtin("sparse", {column(i), column(j), column(v), scalar(m), scalar(n)}),
                 referenceOf(i, j, v, m, n));
}

TEST(Sparse, Refusals) {
    HostBalance balance;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Input> inputs;
        std::string message;
    };
    // Fixes v = 1, m = 3 and n = 5. The two bounds differ so that a mix-up would show: row 4
    // exceeds m but would pass against n.
    auto pairs = [](Input i, Input j) {
        return std::vector<Input>{std::move(i), std::move(j), scalar(1), scalar(3), scalar(5)};
    };
    // Messages count elements from 1, so the 2.5 in third place is i(3). Each case breaks one rule
    // and keeps the other inputs valid, which leaves no doubt about which message is due.
    const Case cases[] = {
        {pairs(column({1, 2, 2.5}), column({1, 1, 1})), "sparse: row index i(3) = 2.5 is not a positive whole number"},
        {pairs(column({nan}), column({1})), "sparse: row index i(1) = NaN is not a positive whole number"},
        {pairs(column({inf}), column({1})), "sparse: row index i(1) = Inf is not a positive whole number"},
        {pairs(column({1, -inf}), column({1, 1})), "sparse: row index i(2) = -Inf is not a positive whole number"},
        {pairs(column({0}), column({1})), "sparse: row index i(1) = 0 is not a positive whole number"},
        {pairs(column({-2}), column({1})), "sparse: row index i(1) = -2 is not a positive whole number"},
        {pairs(column({4}), column({1})), "sparse: row index i(1) = 4 exceeds m = 3"},
        {pairs(column({1, 1, 1, 1}), column({1, 2, 3, 7})), "sparse: column index j(4) = 7 exceeds n = 5"},
        {pairs(column({1}), column({0.5})), "sparse: column index j(1) = 0.5 is not a positive whole number"},
        {pairs(column({1, 2}), column({1})), "sparse: i has 2 elements but j has 1; they must match"},
        {{column({1, 2}), column({1, 2}), column({1, 2, 3}), scalar(3), scalar(3)},
         "sparse: v has 3 elements; it must be a scalar or have one per index pair (2)"},
        {{column({1}), column({1}), scalar(1), scalar(-1), scalar(3)}, "sparse: m = -1 is not a whole number >= 0"},
        {{column({1}), column({1}), scalar(1), scalar(3), scalar(2.5)}, "sparse: n = 2.5 is not a whole number >= 0"},
        {{column({1}), column({1}), scalar(1), scalar(nan), scalar(3)}, "sparse: m = NaN is not a whole number >= 0"},
        {{column({1}), column({1}), scalar(1), scalar(3), scalar(3e10)}, "sparse: n = 3e+10 exceeds 2147483647"},
        {{column({1}), column({1}), scalar(1), row({3, 3}), scalar(3)}, "sparse: m must be a scalar, it is 1 by 2"},
        {{column({1}), column({1}), scalar(1), scalar(3)}, "sparse: takes 5 inputs (i, j, v, m, n), got 4"},
    };
    for (const Case& c : cases) {
        const korvex::CallResult r = builtin("sparse", c.inputs);
        // Must come before the error is read, as a successful call may have none to dereference.
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(*r.error, c.message);
        EXPECT_TRUE(r.outputs.empty()) << c.message;
    }
}

TEST(Sparse, RefusesMoreThanOneOutput) {
    // The inputs are valid for a 1 by 1 result, so the trailing 2, the number of outputs asked
    // for, is the only ground for refusal.
    const korvex::CallResult r = builtin("sparse", {column({1}), column({1}), scalar(1), scalar(1), scalar(1)}, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, "sparse: gives one output, 2 were asked for");
}

}  // namespace
