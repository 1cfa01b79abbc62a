// The call boundary, driven through fixture modules loaded by the real loader:
// what a call leaves behind, what the caller gets, and every way a module can
// misuse the host.
#include <korvex/embed_testing.h>
#include "test_support.h"

#include "host_internal.h"
#include "zel.h"

#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>

#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <atomic>
#include <thread>
#endif

namespace {

using runtime_test::call;
using runtime_test::dataOf;
using runtime_test::fixture;
using runtime_test::HostBalance;
using runtime_test::HostSettings;
using runtime_test::Input;
using runtime_test::scalar;

TEST(Boundary, ErrorAfterCreatingReleasesEverythingAndSetsNoOutput) {
    HostBalance balance;
    const korvex::CallResult r = call(fixture(FIXTURE_ALLOC_THEN_ERROR), {}, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, "alloc_then_error: failing on purpose");
    EXPECT_TRUE(r.outputs.empty());
    // A, b, the solver's result and the output; one block.
    EXPECT_EQ(r.accounting.arraysCreated, 4);
    EXPECT_EQ(r.accounting.blocksCreated, 1);
    EXPECT_EQ(r.accounting.reclaimedArrays, 4);
    EXPECT_EQ(r.accounting.reclaimedBlocks, 1);
    EXPECT_EQ(r.accounting.operations, 6);
}

TEST(Boundary, UnreleasedTemporariesAreReclaimedAndCounted) {
    HostBalance balance;
    const korvex::CallResult r = call(fixture(FIXTURE_LEAK), {}, 1);
    ASSERT_TRUE(r.ok()) << *r.error;
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(dataOf(*r.outputs[0]), std::vector<double>{42});
    EXPECT_EQ(r.accounting.arraysCreated, 4);
    EXPECT_EQ(r.accounting.blocksCreated, 1);
    EXPECT_EQ(r.accounting.reclaimedArrays, 2);
    EXPECT_EQ(r.accounting.reclaimedBlocks, 1);
    EXPECT_GT(r.accounting.peakBytes, int64_t{(9 + 4 + 10) * 8});
}

TEST(Boundary, OutputsLiveUntilTheCallerDropsThem) {
    const int64_t before = korvex::liveArrays();
    {
        korvex::CallResult r = call(fixture(FIXTURE_LEAK), {}, 1);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(korvex::liveArrays(), before + 1);
        std::optional<korvex::Matrix> kept = std::move(r.outputs[0]);
        r = korvex::CallResult{};
        EXPECT_EQ(korvex::liveArrays(), before + 1);
        EXPECT_EQ(kept->data()[0], 42.0);
    }
    EXPECT_EQ(korvex::liveArrays(), before);
}

TEST(Boundary, ErrorsInsideCallBacksEndTheWholeCall) {
    HostBalance balance;
    struct Case {
        const char* module;
        std::string message;
        int64_t reclaimedArrays;
    };
    const Case cases[] = {
        {FIXTURE_FAILING_CALLBACK, "mldivide: A must be square, it is 2 by 3", 3},
        {FIXTURE_UNKNOWN_CALLBACK, "zelCallKORVEX: unknown function \"foo\"", 1},
    };
    for (const Case& c : cases) {
        const korvex::CallResult r = call(fixture(c.module), {}, 1);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(*r.error, c.message);
        EXPECT_TRUE(r.outputs.empty());
        EXPECT_EQ(r.accounting.reclaimedArrays, c.reclaimedArrays) << c.message;
    }
}

TEST(Boundary, SlotsFollowTheRequestedOutputs) {
    HostBalance balance;
    const Input a{1, 2, {1, 2}}, b = scalar(3);
    struct Case {
        int32_t numOutputs;
        std::vector<bool> set;  // which slots the caller gets filled
    };
    const Case cases[] = {{0, {true}}, {1, {true}}, {2, {true, true}}, {3, {true, true, false}}};
    for (const Case& c : cases) {
        const korvex::CallResult r = call(fixture(FIXTURE_ECHO), {a, b}, c.numOutputs);
        ASSERT_TRUE(r.ok()) << *r.error;
        ASSERT_EQ(r.outputs.size(), c.set.size()) << c.numOutputs;
        for (size_t k = 0; k < c.set.size(); ++k)
            EXPECT_EQ(r.outputs[k].has_value(), c.set[k]) << c.numOutputs << " slot " << k;
        EXPECT_EQ(r.outputs[0]->rows(), 1);
        EXPECT_EQ(r.outputs[0]->cols(), 2);
        EXPECT_EQ(dataOf(*r.outputs[0]), (std::vector<double>{1, 2}));
        EXPECT_FALSE(r.outputs[0]->sparse());
    }
}

TEST(Boundary, WarningsAreKeptInOrderWithCounts) {
    HostBalance balance;
    const korvex::CallResult r = call(fixture(FIXTURE_WARN_MANY), {scalar(1e6), scalar(2)}, 0);
    ASSERT_TRUE(r.ok()) << *r.error;
    const std::vector<std::pair<std::string, int64_t>> expected = {{"warn_many: first", 1},
                                                                   {"warn_many: again", 1000000},
                                                                   {"warn_many: last", 1},
                                                                   {"warn_many: number 0", 1},
                                                                   {"warn_many: number 1", 1}};
    ASSERT_EQ(r.warnings.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(r.warnings[k].text, expected[k].first);
        EXPECT_EQ(r.warnings[k].count, expected[k].second);
    }
}

TEST(Boundary, DistinctWarningsBeyondTheCapAreOnlyCounted) {
    const korvex::CallResult r = call(fixture(FIXTURE_WARN_MANY), {scalar(0), scalar(1000)}, 0);
    ASSERT_TRUE(r.ok());
    // first, again (0 times: absent), last, then numbers until 256 texts.
    ASSERT_EQ(r.warnings.size(), 257u);
    EXPECT_EQ(r.warnings[255].text, "warn_many: number 253");
    EXPECT_EQ(r.warnings[256].count, 1000 - 254);
    EXPECT_NE(r.warnings[256].text.find("only their number"), std::string::npos);
}

TEST(Boundary, AnEscapingCxxExceptionBecomesAnError) {
#if defined(_WIN32) && defined(__i386__)
    // Each DLL links its own static copy of the DWARF-2 unwinder, which knows
    // only that DLL's frames: an exception cannot leave the module, and the
    // throw ends the process. Errors cross by the long jump instead.
    GTEST_SKIP() << "an exception cannot unwind out of a DLL on 32-bit Windows";
#endif
    HostBalance balance;
    const korvex::CallResult r = call(fixture(FIXTURE_THROWS), {}, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, "zelFunction: the module let a C++ exception escape: throws: escaping on purpose");
    EXPECT_EQ(r.accounting.reclaimedArrays, 1);
}

TEST(Boundary, BadCallArgumentsAreRefusedBeforeTheModuleRuns) {
    HostBalance balance;
    const double x = 1;
    struct Case {
        std::vector<korvex::MatrixView> inputs;
        int32_t numOutputs;
        std::string message;
    };
    const Case cases[] = {
        {{}, -1, "call: the number of outputs, -1, is negative"},
        {{{-1, 2, &x}}, 1, "call: input 1 is -1 by 2: a size is negative"},
        {{{1, 1, &x}, {2, 2, nullptr}}, 1, "call: input 2 is 2 by 2 but has no data"},
        {{{70000, 70000, &x}}, 1, "call: input 1 is 70000 by 70000, more than 2147483647 elements"},
    };
    for (const Case& c : cases) {
        const korvex::CallResult r = fixture(FIXTURE_ECHO).call(c.inputs, c.numOutputs);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(*r.error, c.message);
        EXPECT_EQ(r.accounting.operations, 0) << c.message;
    }
    const korvex::CallResult r = korvex::callBuiltin("nope", {}, 1);
    EXPECT_EQ(r.error.value_or(""), "zelCallKORVEX: unknown function \"nope\"");
}

// MinGW's win32 thread model has no std::thread; the posix one has.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
TEST(Boundary, CallsFromManyThreadsRunOneAfterTheOther) {
    HostBalance balance;
    const korvex::Module& busy = fixture(FIXTURE_BUSY);
    constexpr int kThreads = 4, kCallsEach = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::vector<std::vector<double>> seen(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCallsEach; ++k) {
                const korvex::CallResult r = call(busy, {scalar(200)}, 1);
                if (!r.ok())
                    ++failures;
                else
                    seen[static_cast<size_t>(t)].push_back(r.outputs[0]->data()[0]);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<double> all;
    for (const auto& v : seen) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kCallsEach});
}
#endif

TEST(FaultInjection, EveryCountedOperationCanBeMadeToFail) {
    HostSettings settings;
    struct Case {
        const char* module;
        std::vector<Input> inputs;
        std::vector<std::string> operations;  // names of operations 1, 2, ...
    };
    const std::string create = "qvCreateDoubleMatrix";
    const Case cases[] = {
        {FIXTURE_LEAK, {}, {create, create, create, "qvCalloc", create}},
        {FIXTURE_HOT_LOOP,
         {scalar(2), scalar(3)},
         {create, create, "zelCallKORVEX", "mldivide", create, create, "zelCallKORVEX", "mldivide"}},
    };
    for (const Case& c : cases) {
        HostBalance balance;
        const korvex::CallResult clean = call(fixture(c.module), c.inputs, 1);
        ASSERT_TRUE(clean.ok());
        ASSERT_EQ(clean.accounting.operations, static_cast<int64_t>(c.operations.size()));
        for (int64_t n = 1; n <= clean.accounting.operations; ++n) {
            korvex::setFailingOperation(n);
            const korvex::CallResult r = call(fixture(c.module), c.inputs, 1);
            ASSERT_FALSE(r.ok()) << n;
            EXPECT_EQ(*r.error, "host: injected failure of operation " + std::to_string(n) + " (" +
                                    c.operations[static_cast<size_t>(n - 1)] + ")");
            EXPECT_TRUE(r.outputs.empty());
            EXPECT_EQ(r.accounting.operations, n);
        }
        korvex::setFailingOperation(clean.accounting.operations + 1);
        EXPECT_TRUE(call(fixture(c.module), c.inputs, 1).ok());
        korvex::setFailingOperation(0);
    }
}

TEST(MemoryLimit, RequestsBeyondTheLimitAreRefusedWithTheirSize) {
    HostSettings settings;
    HostBalance balance;
    EXPECT_GT(korvex::defaultMemoryLimit(), int64_t{0});
    EXPECT_EQ(korvex::memoryLimit(), korvex::defaultMemoryLimit());
    korvex::setMemoryLimit(int64_t{1} << 30);
    const korvex::CallResult r = call(fixture(FIXTURE_MISUSE), {scalar(17), scalar(20000)}, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error,
              "qvCreateDoubleMatrix: 20000 by 20000 needs 3.2 GB, more than the host's "
              "memory limit of 1.07 GB");
    // What the call already holds counts: the limit is per call, not per array.
    // (No request of the leak fixture needs more than 150 bytes, headers
    // included, with 32-bit pointers or 64-bit ones; together they need more
    // than 250.)
    korvex::setMemoryLimit(200);
    const korvex::CallResult small = call(fixture(FIXTURE_LEAK), {}, 1);
    ASSERT_FALSE(small.ok());
    EXPECT_NE(small.error->find("this call already holds, that exceeds the host's memory limit "
                                "of 200 bytes"),
              std::string::npos)
        << *small.error;
    EXPECT_THROW(korvex::setMemoryLimit(0), std::invalid_argument);
}

TEST(Misuse, EachMisuseOfTheHostIsAClearError) {
    HostBalance balance;
    struct Case {
        int which;
        int32_t numOutputs;
        std::string message;
    };
    const std::string notLive = "the handle is not a live host array (foreign, or already destroyed)";
    const std::string notBlock = "the pointer is not a live qvCalloc block (foreign, or already freed)";
    const Case cases[] = {
        {1, 1, "qvDestroyArray: " + notLive},
        {2, 1, "qvDestroyArray: input 1 belongs to the caller and cannot be destroyed"},
        {3, 1, "qvGetM: the array is null"},
        {4, 1, "qvGetPr: " + notLive},
        {5, 1, "qvFree: the pointer is the data of a host array, not a qvCalloc block"},
        {6, 1, "qvFree: " + notBlock},
        {9, 1, "zelFunction: output 1 is not an array created during this call"},
        {10, 2, "zelFunction: output 2 is the same array as an earlier output"},
        {11, 1, "zelFunction: output 1 is not an array created during this call"},
        {12, 1, "qvGetIr: the 3 by 3 array is not sparse"},
        {13, 1, "qvCreateDoubleMatrix: -1 by 2: a size is negative"},
        {14, 1, "qvCreateDoubleMatrix: 70000 by 70000 is 4900000000 elements, more than 2147483647"},
        {15, 1, "qvCreateDoubleMatrix: complexity = 1: only real arrays (0) are supported"},
        {16, 1, "qvCalloc: -1 elements of 8 bytes: the count is negative"},
        {19, 1, "qvFree: the block is null"},
        {20, 1, "qvDestroyArray: the array is null"},
        {21, 1, "qvGetM: " + notLive},
        {22, 1, "qvFree: " + notBlock},
        {23, 1, "qvGetN: " + notLive},
    };
    for (const Case& c : cases) {
        const korvex::CallResult r = call(fixture(FIXTURE_MISUSE), {scalar(c.which)}, c.numOutputs);
        ASSERT_FALSE(r.ok()) << c.which;
        EXPECT_EQ(*r.error, c.message) << c.which;
        EXPECT_TRUE(r.outputs.empty()) << c.which;
    }
}

TEST(DebugMemory, WritesPastTheEndAreCaught) {
    HostSettings settings;
    HostBalance balance;
    korvex::setDebugMemory(true);
    EXPECT_TRUE(korvex::debugMemory());
    struct Case {
        int which;
        std::string message;
    };
    const Case cases[] = {
        {7,
         "qvDestroyArray: the guard bytes after the 3 by 3 array were overwritten (a write "
         "past its end)"},
        {8,
         "qvFree: the guard bytes after the block of 4 elements of 8 bytes were overwritten "
         "(a write past its end)"},
        {18,
         "zelFunction: the guard bytes after the 3 by 3 array were overwritten (a write past "
         "its end, found when the call ended)"},
    };
    for (const Case& c : cases) {
        const korvex::CallResult r = call(fixture(FIXTURE_MISUSE), {scalar(c.which)}, 1);
        ASSERT_FALSE(r.ok()) << c.which;
        EXPECT_EQ(*r.error, c.message);
        EXPECT_TRUE(r.outputs.empty());
    }
    // A large array goes back to the system when released; with debug memory
    // it stays mapped long enough for a second destroy to be caught.
    const korvex::CallResult twice = call(fixture(FIXTURE_MISUSE), {scalar(24), scalar(1000)}, 1);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(*twice.error,
              "qvDestroyArray: the handle is not a live host array (foreign, or "
              "already destroyed)");
    // A clean module is unaffected by the guards.
    const korvex::CallResult r = call(fixture(FIXTURE_HOT_LOOP), {scalar(10), scalar(4)}, 1);
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(r.outputs[0]->rows(), 4);
}

// Small arrays are recycled with their headers; none of it may show in what a
// call counts, in what it holds or in the results.
TEST(SmallArrays, AContainmentLoopIsCountedLikeAnyOtherCall) {
    HostBalance balance;
    const int64_t header = static_cast<int64_t>(korvex::detail::kHeaderBytes);
    for (const int32_t n : {3, 4}) {
        SCOPED_TRACE(n);
        std::optional<korvex::Matrix> previous;
        for (int round = 0; round < 3; ++round) {
            // The previous output is still held during the call and released
            // after it: its header comes back for the next round's temporaries.
            korvex::CallResult r = call(fixture(FIXTURE_HOT_LOOP), {scalar(50), scalar(n)}, 1);
            ASSERT_TRUE(r.ok()) << *r.error;
            EXPECT_EQ(r.accounting.operations, 4 * 50);
            EXPECT_EQ(r.accounting.arraysCreated, 3 * 50);
            EXPECT_EQ(r.accounting.reclaimedArrays, 0);
            // At most A, b and the solution at once.
            EXPECT_EQ(r.accounting.peakBytes, 3 * header + 8 * (n * n + 2 * n));
            // The unit simplex's system: every vertex but the first weighs 0.5/n.
            const std::vector<double> x = dataOf(*r.outputs[0]);
            ASSERT_EQ(x.size(), static_cast<size_t>(n));
            for (int32_t k = 1; k < n; ++k) EXPECT_EQ(x[static_cast<size_t>(k)], 0.5 / n);
            EXPECT_DOUBLE_EQ(x[0], 1.0 - (n - 1) * (0.5 / n));
            previous = std::move(r.outputs[0]);
        }
    }
}

// Small arrays made and released out of stack order, above one that stays
// alive, many more of them than one region of small arrays holds at once:
// the one below keeps its values, every new array starts as zeros, and what a
// module leaves behind is reclaimed and counted, however it was made.
TEST(SmallArrays, OutOfOrderReleasesAboveALiveArrayKeepItAndCountAlike) {
    HostBalance balance;
    const int64_t header = static_cast<int64_t>(korvex::detail::kHeaderBytes);
    constexpr int64_t kRepeats = 3000;
    struct Case {
        const char* name;
        bool leak;          // c of every repeat is left for the host
        int64_t reclaimed;  // arrays the host reclaims
        int64_t peakBytes;
    };
    const Case cases[] = {
        // K, A, b and c at once.
        {"all released", false, 0, 4 * header + 8 * (4 + 9 + 3 + 1)},
        // K, every c so far, then the last A and b.
        {"c left every time", true, kRepeats, (kRepeats + 3) * header + 8 * (4 + kRepeats + 9 + 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r =
            call(fixture(FIXTURE_KEEP_UNDER), {scalar(static_cast<double>(kRepeats)), scalar(c.leak ? 1.0 : 0.0)}, 2);
        ASSERT_TRUE(r.ok()) << *r.error;
        EXPECT_EQ(dataOf(*r.outputs[0]), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(dataOf(*r.outputs[1]), std::vector<double>{0});
        EXPECT_EQ(r.accounting.arraysCreated, 3 * kRepeats + 2);
        EXPECT_EQ(r.accounting.operations, 3 * kRepeats + 2);
        EXPECT_EQ(r.accounting.reclaimedArrays, c.reclaimed);
        EXPECT_EQ(r.accounting.peakBytes, c.peakBytes);
    }
}

TEST(SmallArrays, TheMemoryLimitHoldsForRecycledArraysToo) {
    HostSettings settings;
    HostBalance balance;
    // A first call leaves released headers of every size the loop uses.
    ASSERT_TRUE(call(fixture(FIXTURE_HOT_LOOP), {scalar(2), scalar(3)}, 1).ok());
    const int64_t header = static_cast<int64_t>(korvex::detail::kHeaderBytes);
    const int64_t a = header + 9 * 8;
    const int64_t b = header + 3 * 8;
    struct Case {
        int64_t limit;
        std::string message;
    };
    const Case cases[] = {
        {a + b - 1, "qvCreateDoubleMatrix: 3 by 1 needs " + std::to_string(b) + " bytes; with the " +
                        std::to_string(a) +
                        " bytes this call already holds, that exceeds the "
                        "host's memory limit of " +
                        std::to_string(a + b - 1) + " bytes"},
        // The solver's result is refused in the same words, under its name.
        {a + b, "mldivide: 3 by 1 needs " + std::to_string(b) + " bytes; with the " + std::to_string(a + b) +
                    " bytes this call already holds, that exceeds the "
                    "host's memory limit of " +
                    std::to_string(a + b) + " bytes"},
    };
    for (const Case& c : cases) {
        korvex::setMemoryLimit(c.limit);
        const korvex::CallResult r = call(fixture(FIXTURE_HOT_LOOP), {scalar(2), scalar(3)}, 1);
        ASSERT_FALSE(r.ok()) << c.limit;
        EXPECT_EQ(*r.error, c.message);
        EXPECT_TRUE(r.outputs.empty());
    }
}

TEST(OutsideACall, HostOperationsAbortWithAClearMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qvCreateDoubleMatrix(1, 1, 0), "qvCreateDoubleMatrix called outside a module call");
    EXPECT_DEATH(qvCalloc(1, 8), "qvCalloc called outside a module call");
    EXPECT_DEATH(zelWarnMsgTxt("w"), "zelWarnMsgTxt called outside a module call");
    EXPECT_DEATH(zelErrMsgTxt("stray error"), "stray error \\(no call is open\\)");
    EXPECT_DEATH(qvGetM(nullptr), "qvGetM: the array is null \\(no call is open\\)");
    // Constants need no call.
    EXPECT_EQ(qvGetEps(), std::ldexp(1.0, -52));
    EXPECT_TRUE(std::isinf(qvGetInf()) && qvGetInf() > 0);
    EXPECT_TRUE(std::isnan(qvGetNaN()));
}

}  // namespace
