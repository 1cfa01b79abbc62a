// fault_injection_test.cpp: a host failure at any point of a real call.
//
// For N = 1, 2, ... the Nth counted host operation of the call (an array or
// block created, a call-back, or what a built-in creates) fails, until the call
// gets through. Every failure must reach the caller as an error, with no output
// handed out and nothing of the call left live (callHalbrin checks both); the
// call that gets through must give what an undisturbed call gives. A failure
// leaves no trace in the module either: the next call starts afresh.
#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace halbrin_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Scenario {
    const char* name;
    std::vector<Dense> inputs;
    int32_t numOutputs;
};

std::vector<Scenario> scenarios() {
    const Mesh square = mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 2, 3}, {1, 3, 4}});
    // Found in triangle 2 after a descent, again by the remembered simplex,
    // outside the mesh (ring exhausted), NaN, and in triangle 1.
    const Dense queries = fromColumns({{0.25, 0.75}, {0.25, 0.75}, {3, -1}, {kNaN, 0}, {0.9, 0.1}});
    const Mesh ring = mesh({{0, 0}, {4, 0}, {2, 2}, {3.3, 1.3}, {5, 1.5}}, {{2, 4, 3}, {2, 5, 4}, {1, 2, 3}});
    const Mesh cubes = cubeGrid(1, 0.0, 0);
    const Dense inCubes = fromColumns({{0.2, 0.7, 0.4}, {0.9, 0.1, 0.5}, {2, 2, 2}});
    auto with = [](const Mesh& m, const Dense& q, double mode) {
        return std::vector<Dense>{m.points, m.simplices, q, scalar(mode)};
    };
    return {
        {"mode 0, two outputs", with(square, queries, 0), 2},
        {"mode 0, one output: coordinates released by the module", with(square, queries, 0), 1},
        {"mode 1, two outputs", with(square, queries, 1), 2},
        {"mode 1, one output", with(square, queries, 1), 1},
        {"mode 2", with(square, queries, 2), 1},
        {"mode 7, searched like mode 2", with(square, queries, 7), 2},
        {"mode 0, found by the ring", with(ring, fromColumns({{2.9, 1}, {kNaN, 1}, {2.9, 1}}), 0), 2},
        {"mode 0, tetrahedra", with(cubes, inCubes, 0), 2},
        {"mode 2, tetrahedra", with(cubes, inCubes, 2), 1},
        {"mode 0, no queries", with(square, zeros(2, 0), 0), 2},
        {"empty table", {square.points, zeros(0, 3), queries, scalar(0)}, 2},
        {"dim 0, mode 1, with the warning", {zeros(0, 2), fromColumns({{1, 1}}), zeros(0, 3), scalar(1)}, 2},
    };
}

TEST(FaultInjection, EveryHostOperationOfACallMayFail) {
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        const korvex::CallResult reference = callHalbrin(s.inputs, s.numOutputs);
        ASSERT_TRUE(reference.ok()) << *reference.error;
        const int64_t operations = reference.accounting.operations;
        ASSERT_GT(operations, 0);
        int64_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE("failing operation " + std::to_string(n));
            korvex::CallResult r = [&] {
                const FailingOperation failing(n);
                return callHalbrin(s.inputs, s.numOutputs);
            }();
            if (r.ok()) {
                expectSameResult(r, reference);
                break;
            }
            EXPECT_FALSE(r.error->empty());
            ASSERT_LE(n, operations) << "a call failed beyond its own operations: " << *r.error;
        }
        // Each of the call's operations failed in turn; the next got through.
        EXPECT_EQ(n, operations + 1);
        // And the module kept nothing of the aborted calls.
        expectSameResult(callHalbrin(s.inputs, s.numOutputs), reference);
    }
}

}  // namespace
}  // namespace halbrin_test
