// soak_test.cpp: ten thousand calls of the halbrin module in one process.
//
// The calls cycle, in a fixed shuffled order, through every mode on 2-D and
// 3-D meshes, calls the module refuses (argument counts, shapes), calls the
// host's builder refuses (vertex numbers that name no vertex) and calls in
// which a chosen host operation fails. After every call: the outcome is the
// one expected, a successful call answers exactly as the first call of its
// case did (nothing carries over from an earlier call, failed or not), its
// peak host memory is the same as then, and once the result is dropped
// nothing but the reference answers is live in the host. After a warm-up, the resident size of the
// process must not grow beyond a small slack.
//
// HALBRIN_SOAK_CALLS sets the number of calls (the valgrind stage runs fewer).
// Under valgrind and AddressSanitizer the resident size is mostly the checker's
// own and is not checked; their leak checks stand in for it.
#include <korvex/embed_testing.h>
#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

// AddressSanitizer keeps released memory in a quarantine of its own (256 MB).
#if defined(__SANITIZE_ADDRESS__)
#define HALBRIN_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALBRIN_SOAK_ASAN 1
#endif
#endif
#ifndef HALBRIN_SOAK_ASAN
#define HALBRIN_SOAK_ASAN 0
#endif

namespace halbrin_test {
namespace {

constexpr int64_t kDefaultCalls = 10000;
constexpr int64_t kWarmUpCalls = 1000;
constexpr int64_t kResidentSlackBytes = int64_t{1} << 20;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Outcome { success, moduleError, hostError, injectedFailure };

struct SoakCase {
    std::string name;
    std::vector<Dense> inputs;
    int32_t numOutputs = 2;
    Outcome outcome = Outcome::success;
    std::string message;  // the exact error text, for the module's own errors
    int64_t failingOperation = 0;
};

int64_t callCount() {
    const char* text = std::getenv("HALBRIN_SOAK_CALLS");
    if (text == nullptr) return kDefaultCalls;
    const long long n = std::atoll(text);
    return n > 0 ? n : kDefaultCalls;
}

// Resident bytes of this process, from /proc/self/statm.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

Dense withEntry(Dense m, size_t index, double value) {
    m.data.at(index) = value;
    return m;
}

std::vector<SoakCase> soakCases() {
    const Mesh plate = squareGrid(8, 8, 0.2, 11);
    const Mesh block = cubeGrid(3, 0.1, 12);
    // Inside and outside the meshes, with a NaN query among them.
    Dense planeQueries = randomQueries(2, 120, -1.0, 9.0, 21);
    planeQueries.data[7] = kNaN;
    const Dense spaceQueries = randomQueries(3, 60, -0.5, 3.5, 22);
    auto call = [](const Mesh& m, const Dense& q, double mode) {
        return std::vector<Dense>{m.points, m.simplices, q, scalar(mode)};
    };
    auto ok = [](std::string name, std::vector<Dense> inputs, int32_t numOutputs) {
        return SoakCase{std::move(name), std::move(inputs), numOutputs, Outcome::success, "", 0};
    };
    auto refused = [](std::string name, std::vector<Dense> inputs, int32_t numOutputs, Outcome outcome,
                      std::string message = "") {
        return SoakCase{std::move(name), std::move(inputs), numOutputs, outcome, std::move(message), 0};
    };
    std::vector<SoakCase> cases = {
        ok("2-D mode 0", call(plate, planeQueries, 0), 2),
        ok("2-D mode 0, one output", call(plate, planeQueries, 0), 1),
        ok("2-D mode 1", call(plate, planeQueries, 1), 2),
        ok("2-D mode 1, one output", call(plate, planeQueries, 1), 1),
        ok("2-D mode 2", call(plate, planeQueries, 2), 1),
        ok("3-D mode 0", call(block, spaceQueries, 0), 2),
        ok("3-D mode 1", call(block, spaceQueries, 1), 2),
        ok("3-D mode 2", call(block, spaceQueries, 2), 0),
        ok("empty table", {plate.points, zeros(0, 3), planeQueries, scalar(0)}, 2),
        refused("five inputs", {plate.points, plate.simplices, planeQueries, scalar(0), scalar(0)}, 1,
                Outcome::moduleError, "Too many input arguments."),
        refused("three outputs", call(plate, planeQueries, 0), 3, Outcome::moduleError, "Too many output arguments."),
        refused("queries of another dimension", call(plate, spaceQueries, 0), 2, Outcome::moduleError,
                "X and XI must be in the same dimension."),
        refused("2-D points with tetrahedra", {plate.points, block.simplices, planeQueries, scalar(2)}, 1,
                Outcome::moduleError, "Not a proper TRIANGLE input."),
        refused("vertex number 0", {plate.points, withEntry(plate.simplices, 5, 0), planeQueries, scalar(0)}, 2,
                Outcome::hostError),
        refused("vertex number past the last",
                {block.points, withEntry(block.simplices, 9, 65), spaceQueries, scalar(1)}, 2, Outcome::hostError),
        refused("vertex number NaN", {plate.points, withEntry(plate.simplices, 0, kNaN), planeQueries, scalar(2)}, 1,
                Outcome::hostError),
    };
    // Failures early (the index), in the middle (the outputs, blocks) and deep
    // in the search (a containment test's solver).
    for (const int64_t n : {1, 2, 4, 6, 9, 40, 301}) {
        SoakCase c = refused("2-D mode 0, host operation " + std::to_string(n) + " fails", call(plate, planeQueries, 0),
                             2, Outcome::injectedFailure);
        c.failingOperation = n;
        cases.push_back(std::move(c));
    }
    SoakCase deep =
        refused("3-D mode 2, host operation 25 fails", call(block, spaceQueries, 2), 1, Outcome::injectedFailure);
    deep.failingOperation = 25;
    cases.push_back(std::move(deep));
    return cases;
}

korvex::CallResult run(const SoakCase& c) {
    if (c.failingOperation == 0) return callHalbrin(c.inputs, c.numOutputs);
    FailingOperation failing(c.failingOperation);
    return callHalbrin(c.inputs, c.numOutputs);
}

TEST(Soak, TenThousandMixedCallsLeaveNothingBehindAndDoNotGrow) {
    // The host's ordinary memory, as in production: debug memory (which the
    // module tests' helper switches on) keeps up to 64 MB of released arrays
    // mapped on purpose, which would hide a real growth.
    (void)callHalbrin({}, 0);
    korvex::setDebugMemory(false);
    const std::vector<SoakCase> cases = soakCases();
    // First call of each case, before the soak: the reference answer.
    std::vector<std::optional<korvex::CallResult>> reference(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        reference[k] = run(cases[k]);
        ASSERT_EQ(reference[k]->ok(), cases[k].outcome == Outcome::success) << reference[k]->error.value_or("");
    }

    // The references hold their outputs: nothing else may stay live.
    const int64_t held = korvex::liveArrays();
    const int64_t calls = callCount();
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<size_t> pick(0, cases.size() - 1);
    std::vector<int64_t> made(cases.size(), 0);
    int64_t residentAfterWarmUp = 0;
    for (int64_t i = 0; i < calls; ++i) {
        if (i == std::min(kWarmUpCalls, calls / 2)) residentAfterWarmUp = residentBytes();
        const size_t k = pick(rng);
        const SoakCase& c = cases[k];
        ++made[k];
        {
            const korvex::CallResult result = run(c);
            const std::string where = "call " + std::to_string(i) + ": " + c.name;
            switch (c.outcome) {
            case Outcome::success:
                ASSERT_TRUE(result.ok()) << where << ": " << *result.error;
                expectSameResult(result, *reference[k]);
                ASSERT_EQ(result.accounting.peakBytes, reference[k]->accounting.peakBytes) << where;
                ASSERT_EQ(result.accounting.arraysCreated, reference[k]->accounting.arraysCreated) << where;
                break;
            case Outcome::moduleError:
                ASSERT_EQ(result.error, c.message) << where;
                break;
            case Outcome::hostError:
            case Outcome::injectedFailure:
                ASSERT_FALSE(result.ok()) << where;
                ASSERT_EQ(result.error, reference[k]->error) << where;
                // The host reclaimed what the call left, the same as the first time.
                ASSERT_EQ(result.accounting.reclaimedArrays, reference[k]->accounting.reclaimedArrays) << where;
                ASSERT_EQ(result.accounting.reclaimedBlocks, reference[k]->accounting.reclaimedBlocks) << where;
                break;
            }
            if (::testing::Test::HasFailure()) FAIL() << "stopped at " << where;
        }
        ASSERT_EQ(korvex::liveArrays(), held) << "after call " << i << ": " << c.name;
        ASSERT_EQ(korvex::liveBlocks(), 0) << "after call " << i << ": " << c.name;
    }
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_GT(made[k], 0) << cases[k].name << " never ran in the soak";

    if (RUNNING_ON_VALGRIND || HALBRIN_SOAK_ASAN) {
        // The resident size is then mostly the checker's: its leak check
        // stands in for this one.
        std::printf("under valgrind or AddressSanitizer: resident size not checked\n");
        return;
    }
    const int64_t growth = residentBytes() - residentAfterWarmUp;
    std::printf("resident size after the warm-up grew by %lld bytes\n", static_cast<long long>(growth));
    EXPECT_LE(growth, kResidentSlackBytes) << "the resident size grew by " << growth << " bytes over "
                                           << calls - kWarmUpCalls << " calls after the warm-up";
}

}  // namespace
}  // namespace halbrin_test
