// contract_test.cpp: what a call asks of its arguments and what it hands back.
//
// The argument checks and their order, the reading of the mode, the outputs of
// each mode and number of outputs, the empty simplex table and the call with no
// queries. Every call goes through callHalbrin, which also checks that nothing
// but the outputs outlives it.
#include <korvex/embed_testing.h>
#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halbrin_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The unit square as two triangles, and four queries: in triangle 2, in
// triangle 1, outside, and in triangle 1 again.
Mesh unitSquare() { return mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}}); }
Dense squareQueries() { return fromColumns({{0.25, 0.75}, {0.75, 0.25}, {2, 2}, {0.5, 0.1}}); }

struct ArgumentCase {
    const char* name;
    std::vector<Dense> inputs;
    int32_t numOutputs;
    const char* message;
};

TEST(ArgumentContract, ChecksInOrderWithExactMessages) {
    const Dense mode = scalar(0);
    const Dense empty00 = zeros(0, 0);
    const ArgumentCase cases[] = {
        {"five inputs and three outputs",
         {zeros(2, 5), zeros(7, 3), zeros(2, 4), mode, mode},
         3,
         "Too many input arguments."},
        {"five inputs, the fourth empty",
         {zeros(2, 5), zeros(7, 3), zeros(2, 4), empty00, mode},
         1,
         "Too many input arguments."},
        {"three inputs and three outputs", {zeros(2, 5), zeros(7, 3), zeros(2, 4)}, 3, "Not enough input arguments."},
        {"no inputs", {}, 1, "Not enough input arguments."},
        {"three outputs and a badly shaped XI",
         {zeros(2, 5), zeros(7, 3), zeros(3, 4), mode},
         3,
         "Too many output arguments."},
        {"three outputs and an empty mode",
         {zeros(2, 5), zeros(7, 3), zeros(2, 4), empty00},
         3,
         "Too many output arguments."},
        {"empty mode before the dimension check",
         {zeros(2, 5), zeros(7, 2), zeros(3, 4), empty00},
         1,
         "The mode argument must have at least one element."},
        {"1-by-0 mode",
         {zeros(2, 5), zeros(7, 3), zeros(2, 4), zeros(1, 0)},
         1,
         "The mode argument must have at least one element."},
        {"0-by-1 mode with an empty table",
         {zeros(2, 5), zeros(0, 3), zeros(2, 4), zeros(0, 1)},
         1,
         "The mode argument must have at least one element."},
        {"dimensions compared before the table",
         {zeros(2, 5), zeros(7, 2), zeros(3, 4), mode},
         1,
         "X and XI must be in the same dimension."},
        {"TRIANGLE with dim+2 columns",
         {zeros(2, 5), zeros(7, 4), zeros(2, 4), mode},
         2,
         "Not a proper TRIANGLE input."},
        {"TRIANGLE 0-by-0 with dim 2",
         {zeros(2, 5), zeros(0, 0), zeros(2, 4), mode},
         1,
         "Not a proper TRIANGLE input."},
        {"TRIANGLE 0-by-3 with dim 3",
         {zeros(3, 5), zeros(0, 3), zeros(3, 4), mode},
         1,
         "Not a proper TRIANGLE input."},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r = callHalbrin(c.inputs, c.numOutputs);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(*r.error, c.message);
        // Every check comes before anything is created.
        EXPECT_EQ(r.accounting.operations, 0);
        EXPECT_EQ(r.accounting.arraysCreated, 0);
        EXPECT_EQ(r.accounting.blocksCreated, 0);
        EXPECT_TRUE(r.warnings.empty());
    }
}

// The mode is the first element of the fourth input, truncated toward zero
// through a 64-bit integer of which the low 32 bits count.
TEST(ModeArgument, ConvertsLikeTheHost) {
    const Mesh m = unitSquare();
    const Dense q = squareQueries();
    const korvex::CallResult reference[3] = {locate(m, q, 0, 2), locate(m, q, 1, 2), locate(m, q, 2, 2)};
    const struct {
        const char* name;
        Dense mode;
        int expected;
    } cases[] = {
        {"0.99", scalar(0.99), 0},
        {"1.9", scalar(1.9), 1},
        {"2.5", scalar(2.5), 2},
        {"-0.5", scalar(-0.5), 0},
        {"-0.9", scalar(-0.9), 0},
        {"2^32 + 1", scalar(4294967297.0), 1},
        {"2^32", scalar(4294967296.0), 0},
        {"2^40 + 2", scalar(1099511627778.0), 2},
        {"-(2^32) + 1", scalar(-4294967295.0), 1},
        {"2^63", scalar(9223372036854775808.0), 0},
        {"-2^63", scalar(-9223372036854775808.0), 0},
        {"1e300", scalar(1e300), 0},
        {"NaN", scalar(kNaN), 0},
        {"+infinity", scalar(kInf), 0},
        {"-infinity", scalar(-kInf), 0},
        {"1-by-3 holding 1 0 0", fromRows({{1, 0, 0}}), 1},
        {"3-by-1 holding 2 1 0", fromColumns({{2, 1, 0}}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.name);
        const korvex::CallResult r = callHalbrin({m.points, m.simplices, q, c.mode}, 2);
        expectSameResult(r, reference[c.expected]);
        EXPECT_EQ(r.accounting.blocksCreated, reference[c.expected].accounting.blocksCreated);
        EXPECT_EQ(r.accounting.operations, reference[c.expected].accounting.operations);
    }
}

// Which slots a call sets, for every mode and number of outputs. The host's
// table has max(numOutputs, 1) slots and the module writes none beyond it.
TEST(Outputs, SlotsAndShapesPerModeAndOutputCount) {
    const Mesh m = unitSquare();
    const Dense q = squareQueries();
    const int32_t numQueries = q.cols;
    const struct {
        double mode;
        int32_t numOutputs;
        bool second;     // the second slot is set
        int64_t blocks;  // working blocks allocated (and released)
    } cases[] = {
        // Mode 0: the coordinates, the visit stamps, the ring step's order;
        // mode 2 the last two; mode 1 none.
        {0, 2, true, 3},
        {0, 1, false, 3},
        {0, 0, false, 3},
        {1, 2, true, 0},
        {1, 1, false, 0},
        {1, 0, false, 0},
        {2, 2, false, 2},
        {2, 1, false, 2},
        {2, 0, false, 2},
        // Modes outside 0..2 search as mode 2 does (its blocks included).
        {3, 2, false, 2},
        {7, 1, false, 2},
        {-1, 2, false, 2},
        {-2147483648.0, 0, false, 2},
    };
    const korvex::CallResult asMode2 = locate(m, q, 2, 1);
    const korvex::CallResult mode0 = locate(m, q, 0, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.numOutputs) + " outputs");
        const korvex::CallResult r = locate(m, q, c.mode, c.numOutputs);
        ASSERT_TRUE(r.ok()) << *r.error;
        ASSERT_TRUE(r.outputs[0].has_value());
        EXPECT_EQ(r.outputs[0]->rows(), numQueries);
        EXPECT_EQ(r.outputs[0]->cols(), 1);
        const bool second = r.outputs.size() > 1 && r.outputs[1].has_value();
        EXPECT_EQ(second, c.second);
        if (second) {
            EXPECT_EQ(r.outputs[1]->rows(), c.mode == 0 ? 3 : numQueries);
            EXPECT_EQ(r.outputs[1]->cols(), c.mode == 0 ? numQueries : 1);
        }
        EXPECT_EQ(r.accounting.blocksCreated, c.blocks);
        if (c.mode == 0) {
            // The coordinates are computed whether or not a slot takes them.
            EXPECT_EQ(r.accounting.arraysCreated, mode0.accounting.arraysCreated);
            EXPECT_EQ(r.accounting.operations, mode0.accounting.operations);
            EXPECT_TRUE(sameDoubles(outputValues(r, 0), outputValues(mode0, 0)));
        }
        if (c.mode >= 2 || c.mode < 0) {
            EXPECT_TRUE(sameDoubles(outputValues(r, 0), outputValues(asMode2, 0)));
            EXPECT_EQ(r.accounting.operations, asMode2.accounting.operations);
        }
    }
}

// An empty table: one 0-by-0 output and nothing else at all, whatever the mode
// and the number of outputs (no host constants, no call-back, no blocks).
TEST(Outputs, EmptyTableGivesOneEmptyMatrixAndNothingElse) {
    const Dense x = fromColumns({{0, 0}, {1, 0}, {0, 1}});
    for (double mode : {0.0, 1.0, 2.0, 5.0, kNaN}) {
        for (int32_t numOutputs : {0, 1, 2}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(numOutputs) + " outputs");
            const korvex::CallResult r =
                callHalbrin({x, zeros(0, 3), fromColumns({{0.2, 0.2}}), scalar(mode)}, numOutputs);
            ASSERT_TRUE(r.ok()) << *r.error;
            ASSERT_TRUE(r.outputs[0].has_value());
            EXPECT_EQ(r.outputs[0]->rows(), 0);
            EXPECT_EQ(r.outputs[0]->cols(), 0);
            if (r.outputs.size() > 1) {
                EXPECT_FALSE(r.outputs[1].has_value());
            }
            EXPECT_EQ(r.accounting.operations, 1);
            EXPECT_EQ(r.accounting.arraysCreated, 1);
            EXPECT_EQ(r.accounting.blocksCreated, 0);
            EXPECT_TRUE(r.warnings.empty());
        }
    }
}

// An index that comes back stored full ends the call with the module's own
// message, in every mode, before any output exists; the host reclaims the
// result the module kept (checked by callHalbrin).
TEST(IndexStorage, AFullResultOfSparseEndsTheCall) {
    const Mesh square = unitSquare();
    {
        // Switched off again however the block is left, so no other test sees it.
        struct FullIndex {
            FullIndex() { korvex::setSparseGivesFull(true); }
            ~FullIndex() { korvex::setSparseGivesFull(false); }
        } fullIndex;
        for (double mode : {0.0, 1.0, 2.0}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            const korvex::CallResult r =
                callHalbrin({square.points, square.simplices, squareQueries(), scalar(mode)}, 2);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(*r.error, "point to triangle matrix must be sparse.");
            EXPECT_TRUE(r.outputs.empty());
        }
    }
    const korvex::CallResult fine = callHalbrin({square.points, square.simplices, squareQueries(), scalar(2)}, 1);
    EXPECT_TRUE(fine.ok());
}

// No queries: the outputs have their shapes with no elements, the index and the
// blocks are still made and released, and no query runs.
TEST(Outputs, NoQueriesStillBuildsTheIndexAndTheBlocks) {
    const Mesh m = unitSquare();
    const Dense none = zeros(2, 0);
    const struct {
        double mode;
        int32_t numOutputs;
        int32_t secondRows, secondCols;  // -1: no second output
        int64_t blocks;
    } cases[] = {
        {0, 2, 3, 0, 3},
        {1, 2, 0, 1, 0},
        {2, 2, -1, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const korvex::CallResult r = locate(m, none, c.mode, c.numOutputs);
        ASSERT_TRUE(r.ok()) << *r.error;
        EXPECT_EQ(r.outputs[0]->rows(), 0);
        EXPECT_EQ(r.outputs[0]->cols(), 1);
        ASSERT_EQ(r.outputs[1].has_value(), c.secondRows >= 0);
        if (c.secondRows >= 0) {
            EXPECT_EQ(r.outputs[1]->rows(), c.secondRows);
            EXPECT_EQ(r.outputs[1]->cols(), c.secondCols);
        }
        EXPECT_EQ(r.accounting.blocksCreated, c.blocks);
        // Five call-back arguments, the index the call-back made, the outputs.
        EXPECT_EQ(r.accounting.arraysCreated, 6 + (c.secondRows >= 0 ? 2 : 1));
        EXPECT_TRUE(r.warnings.empty());
    }
}

}  // namespace
}  // namespace halbrin_test
