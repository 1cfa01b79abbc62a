// The host keeps the memory of large arrays and blocks between calls
// (korvex::blockCacheCounts): a later call of about the same size takes it
// instead of fresh memory, gets it zero-filled, and reports and is refused
// exactly as with none kept; what is kept stays within its bounds.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using runtime_test::call;
using runtime_test::dataOf;
using runtime_test::fixture;
using runtime_test::HostBalance;
using runtime_test::HostSettings;
using runtime_test::Input;
using runtime_test::scalar;

// Large allocations of a large_blocks call: i, j, the block, the output and
// the index that "sparse" makes.
constexpr int64_t kPieces = 5;
constexpr int32_t kPieceElements = 50000;

korvex::CallResult largeBlocks(int32_t n, bool fail = false) {
    return call(fixture(FIXTURE_LARGE_BLOCKS), {scalar(n), scalar(fail ? 1 : 0)}, 1);
}

std::vector<double> fromOneTo(int32_t n) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) v[static_cast<size_t>(k)] = k + 1.0;
    return v;
}

// Expects two results of the same call to report the same: error, outputs
// and every figure of the accounting.
void expectSameReport(const korvex::CallResult& actual, const korvex::CallResult& expected) {
    EXPECT_EQ(actual.error, expected.error);
    ASSERT_EQ(actual.outputs.size(), expected.outputs.size());
    for (size_t k = 0; k < actual.outputs.size(); ++k) {
        ASSERT_EQ(actual.outputs[k].has_value(), expected.outputs[k].has_value()) << k;
        if (actual.outputs[k]) {
            EXPECT_EQ(dataOf(*actual.outputs[k]), dataOf(*expected.outputs[k])) << k;
        }
    }
    const korvex::Accounting& a = actual.accounting;
    const korvex::Accounting& e = expected.accounting;
    EXPECT_EQ(a.arraysCreated, e.arraysCreated);
    EXPECT_EQ(a.blocksCreated, e.blocksCreated);
    EXPECT_EQ(a.reclaimedArrays, e.reclaimedArrays);
    EXPECT_EQ(a.reclaimedBlocks, e.reclaimedBlocks);
    EXPECT_EQ(a.operations, e.operations);
    EXPECT_EQ(a.peakBytes, e.peakBytes);
}

TEST(BlockCache, ALaterCallOfAboutTheSameSizeTakesKeptMemoryZeroFilled) {
    HostBalance balance;
    constexpr int32_t n = kPieceElements;
    struct Case {
        const char* name;
        bool firstFails;  // the first call fails once it has made everything
        bool emptied;     // releaseCachedBlocks between the calls
        int32_t secondN;
        int64_t fresh;  // large allocations of fresh memory in the second call
    };
    const Case cases[] = {
        {"the same call again", false, false, n, 0},
        // Reclaimed after the error, the first call's memory is kept all the same.
        {"after a failed call", true, false, n, 0},
        {"a tenth smaller", false, false, n - n / 10, 0},
        // Kept memory more than twice as large as a request is left for others.
        {"an eighth the size", false, false, n / 8, kPieces},
        {"after releaseCachedBlocks", false, true, n, kPieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvex::releaseCachedBlocks();
        {
            const korvex::CallResult first = largeBlocks(n, c.firstFails);
            ASSERT_EQ(first.ok(), !c.firstFails) << first.error.value_or("");
            if (c.firstFails) {
                EXPECT_EQ(*first.error, "large_blocks: failing on purpose");
                EXPECT_EQ(first.accounting.reclaimedArrays, 7);  // i, j, out, index, 3 scalars
                EXPECT_EQ(first.accounting.reclaimedBlocks, 1);
            }
        }  // the caller lets the output go: its memory is kept too
        if (c.emptied) korvex::releaseCachedBlocks();
        const korvex::BlockCacheCounts before = korvex::blockCacheCounts();
        const korvex::CallResult second = largeBlocks(c.secondN);
        const korvex::BlockCacheCounts after = korvex::blockCacheCounts();
        ASSERT_TRUE(second.ok()) << *second.error;
        EXPECT_EQ(after.fromSystem - before.fromSystem, c.fresh);
        EXPECT_EQ(after.reused - before.reused, kPieces - c.fresh);
        EXPECT_EQ(dataOf(*second.outputs[0]), fromOneTo(c.secondN));

        korvex::releaseCachedBlocks();
        const korvex::CallResult cold = largeBlocks(c.secondN);
        expectSameReport(second, cold);
    }
}

TEST(BlockCache, KeptMemoryIsNeitherLiveNorCountedAgainstTheMemoryLimit) {
    HostSettings settings;
    HostBalance balance;
    korvex::releaseCachedBlocks();
    const int64_t peak = largeBlocks(kPieceElements).accounting.peakBytes;
    const korvex::BlockCacheCounts kept = korvex::blockCacheCounts();
    EXPECT_EQ(kept.blocks, kPieces);
    EXPECT_GE(kept.bytes, kPieces * kPieceElements * 8);
    // With all of that kept, a call may still hold exactly its peak, and one
    // byte less is refused in the words it is refused with nothing kept.
    korvex::setMemoryLimit(peak);
    const korvex::CallResult fits = largeBlocks(kPieceElements);
    ASSERT_TRUE(fits.ok()) << *fits.error;
    EXPECT_EQ(fits.accounting.peakBytes, peak);
    korvex::setMemoryLimit(peak - 1);
    const korvex::CallResult refused = largeBlocks(kPieceElements);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error->find("exceeds the host's memory limit of"), std::string::npos) << *refused.error;
    korvex::releaseCachedBlocks();
    expectSameReport(refused, largeBlocks(kPieceElements));
}

TEST(BlockCache, KeepsAtMostThirtyTwoAllocationsAndNothingBeyond256MB) {
    HostBalance balance;
    korvex::releaseCachedBlocks();
    // 40 outputs of 8000 bytes each, let go after the call.
    std::vector<Input> inputs(40, Input{1000, 1, std::vector<double>(1000, 1.0)});
    ASSERT_TRUE(call(fixture(FIXTURE_ECHO), inputs, 40).ok());
    EXPECT_EQ(korvex::blockCacheCounts().blocks, 32);

    // A 6000-by-6000 array (288 MB) that the host reclaims after an error:
    // never kept, so each such call takes fresh memory.
    for (int round = 0; round < 2; ++round) {
        const korvex::BlockCacheCounts before = korvex::blockCacheCounts();
        const korvex::CallResult r = call(fixture(FIXTURE_MISUSE), {scalar(17), scalar(6000)}, 1);
        ASSERT_EQ(r.error, "misuse: the host let the misuse pass");
        const korvex::BlockCacheCounts after = korvex::blockCacheCounts();
        EXPECT_EQ(after.fromSystem - before.fromSystem, 1) << round;
        EXPECT_EQ(after.blocks, before.blocks) << round;
    }
}

// In a process of its own, so that no earlier call set the budget: the cache
// keeps no more than the largest call so far made in large allocations, giving
// back what was released longest ago.
TEST(BlockCache, KeepsNoMoreThanTheLargestCallMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto echo = [](int32_t elements) {
                return call(fixture(FIXTURE_ECHO),
                            {Input{elements, 1, std::vector<double>(static_cast<size_t>(elements))}}, 1)
                    .ok();
            };
            auto expect = [](bool holds, const char* what) {
                if (holds) return;
                std::fprintf(stderr, "%s\n", what);
                std::exit(1);
            };
            expect(echo(100000), "the first call failed");
            const korvex::BlockCacheCounts small = korvex::blockCacheCounts();
            expect(small.blocks == 1, "the 800 KB output is not kept");
            expect(echo(300000), "the second call failed");
            const korvex::BlockCacheCounts large = korvex::blockCacheCounts();
            expect(large.fromSystem == small.fromSystem + 1, "2.4 MB came from kept memory");
            expect(large.blocks == 1 && large.bytes > small.bytes, "both outputs kept, more than the 2.4 MB call made");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
