// halbrin_call.cpp: one loaded module, calls with the accounting checked.
#include "support/halbrin_call.h"
#include <korvex/embed_testing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#ifndef HALBRIN_MODULE_PATH
#error "HALBRIN_MODULE_PATH must name the built module file"
#endif

namespace halbrin_test {

// Runs the module under test through the korvex embedding API and turns broken memory accounting
// into test failures. The module is loaded on first use and shared by later calls. callHalbrin
// reads the live array and block counts before and after a call and compares them, and locate
// packs a mesh, queries and mode into its four inputs. The accounting checks are EXPECTs, so the
// result is handed back even when one fails. The remaining helpers read or compare such results
// and report mismatches to the running test.
const std::string& modulePath() {
    static const std::string path = HALBRIN_MODULE_PATH;
    return path;
}

namespace {

const korvex::Module& halbrinModule() {
    // Guard bytes after every host block: a write past a block the module was
    // given fails the call that made it.
    static const korvex::Module module = [] {
        // Set inside the initializer, so it happens once and before the load; every call through
        // this module therefore runs with it on. Should load throw, the static stays uninitialised
        // and the next use tries again.
        korvex::setDebugMemory(true);
        return korvex::Module::load(modulePath());
    }();
    return module;
}

std::string describe(const std::vector<Dense>& inputs, int32_t numOutputs) {
    std::ostringstream text;
    text << "halbrin call with " << inputs.size() << " inputs (";
    for (size_t i = 0; i < inputs.size(); ++i) text << (i ? ", " : "") << inputs[i].rows << "x" << inputs[i].cols;
    text << ") and " << numOutputs << " outputs";
    return text.str();
}

}  // namespace

korvex::CallResult callHalbrin(const std::vector<Dense>& inputs, int32_t numOutputs) {
    const korvex::Module& module = halbrinModule();
    std::vector<korvex::MatrixView> views;
    // Each view carries a pointer into the data of its Dense, so inputs must stay alive and
    // unchanged until the call returns.
    for (const Dense& input : inputs) views.push_back(input.view());
    // The counts are compared with these baselines and not with zero, because a test may still
    // hold outputs of earlier calls.
    const int64_t arraysBefore = korvex::liveArrays();
    const int64_t blocksBefore = korvex::liveBlocks();

    korvex::CallResult result = module.call(views, numOutputs);

    SCOPED_TRACE(describe(inputs, numOutputs));
    EXPECT_EQ(korvex::liveBlocks(), blocksBefore) << "a working block outlived the call";
    if (result.ok()) {
        // A slot can be unset after a normal return, so only filled slots count: three slots with
        // one unset must raise the live count by two.
        int64_t held = 0;
        for (const auto& output : result.outputs) held += output.has_value() ? 1 : 0;
        EXPECT_EQ(korvex::liveArrays() - arraysBefore, held) << "arrays other than the outputs outlived the call";
        EXPECT_EQ(result.accounting.reclaimedArrays, 0) << "the host reclaimed arrays";
        EXPECT_EQ(result.accounting.reclaimedBlocks, 0) << "the host reclaimed blocks";
        // One slot is expected even when no output is asked for: numOutputs 0 and 1 both give size
        // 1, and 3 gives 3.
        EXPECT_EQ(result.outputs.size(), static_cast<size_t>(numOutputs > 1 ? numOutputs : 1));
    } else {
        EXPECT_TRUE(result.outputs.empty()) << "outputs handed out after: " << *result.error;
        EXPECT_EQ(korvex::liveArrays(), arraysBefore) << "arrays outlived: " << *result.error;
    }
    return result;
}

korvex::CallResult locate(const Mesh& mesh, const Dense& queries, double mode, int32_t numOutputs) {
    return callHalbrin({mesh.points, mesh.simplices, queries, scalar(mode)}, numOutputs);
}

// ADD_FAILURE does not stop the test, so after a failure the caller goes on with an empty vector
// and must check its size before indexing.
std::vector<double> outputValues(const korvex::CallResult& result, size_t slot) {
    if (!result.ok()) {
        ADD_FAILURE() << "the call failed: " << *result.error;
        return {};
    }
    if (slot >= result.outputs.size() || !result.outputs[slot].has_value()) {
        ADD_FAILURE() << "output slot " << slot << " is not set";
        return {};
    }
    const auto values = result.outputs[slot]->values();
    return {values.begin(), values.end()};
}

bool sameDoubles(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // NaN compares unequal to itself, so a pair of them is accepted first. The comparison
        // below is by value, which makes 0.0 and -0.0 agree.
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

void expectSameResult(const korvex::CallResult& actual, const korvex::CallResult& expected) {
    EXPECT_EQ(actual.error, expected.error);
    // The size checks are ASSERTs because the loops index both results. An ASSERT leaves only this
    // function; the calling test continues.
    ASSERT_EQ(actual.warnings.size(), expected.warnings.size());
    for (size_t i = 0; i < actual.warnings.size(); ++i) {
        EXPECT_EQ(actual.warnings[i].text, expected.warnings[i].text);
        EXPECT_EQ(actual.warnings[i].count, expected.warnings[i].count);
    }
    ASSERT_EQ(actual.outputs.size(), expected.outputs.size());
    for (size_t slot = 0; slot < actual.outputs.size(); ++slot) {
        SCOPED_TRACE("output slot " + std::to_string(slot));
        ASSERT_EQ(actual.outputs[slot].has_value(), expected.outputs[slot].has_value());
        if (!actual.outputs[slot].has_value()) continue;
        const korvex::Matrix& a = *actual.outputs[slot];
        const korvex::Matrix& e = *expected.outputs[slot];
        EXPECT_EQ(a.rows(), e.rows());
        EXPECT_EQ(a.cols(), e.cols());
        EXPECT_TRUE(sameDoubles({a.values().begin(), a.values().end()}, {e.values().begin(), e.values().end()}));
    }
}

int64_t testsMade(const korvex::CallResult& result, int64_t fixed, int64_t perTest) {
    // With fixed 100, perTest 12 and 136 operations, extra is 36 and the result 3. A remainder
    // fails the test but the truncated quotient is still returned; perTest must not be zero.
    const int64_t extra = result.accounting.operations - fixed;
    EXPECT_EQ(extra % perTest, 0) << "operations beyond whole containment tests";
    return extra / perTest;
}

}  // namespace halbrin_test
