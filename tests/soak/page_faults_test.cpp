// page_faults_test.cpp: a call of the module that repeats an earlier one on a
// large mesh takes the memory the host kept from it (its index, working
// blocks and output), so the system maps almost nothing new for it. Counted
// in the process's minor page faults: each first touch of a fresh page is one.
#include <korvex/embed_testing.h>
#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace halbrin_test {
namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST(RepeatedCalls, ACallOnTheSameMeshAgainTakesFarFewerPageFaults) {
    // Called directly, with the host's ordinary memory (debug memory's guarded
    // blocks never come from kept memory) and the inputs in place (a copy of
    // them would be fresh memory of the test's own).
    const korvex::Module module = korvex::Module::load(modulePath());
    ASSERT_FALSE(korvex::debugMemory());
    korvex::releaseCachedBlocks();
    // 90601 vertices, 180000 triangles: some 16 MB of index and blocks a call.
    const Mesh grid = squareGrid(300, 300, 0.0, 1);
    const Dense noQueries = zeros(2, 0);
    const Dense mode = scalar(0);
    const korvex::MatrixView in[] = {grid.points.view(), grid.simplices.view(), noQueries.view(), mode.view()};
    std::vector<long> faults;
    std::vector<int64_t> fresh;
    for (int k = 0; k < 3; ++k) {
        const korvex::BlockCacheCounts before = korvex::blockCacheCounts();
        const long start = minorFaults();
        ASSERT_TRUE(module.call(in, 2).ok());
        faults.push_back(minorFaults() - start);
        fresh.push_back(korvex::blockCacheCounts().fromSystem - before.fromSystem);
    }
    std::printf("minor page faults of the three calls: %ld, %ld, %ld\n", faults[0], faults[1], faults[2]);
    EXPECT_GT(fresh[0], 0);
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(fresh[k], 0) << "call " << k + 1;
        EXPECT_LT(faults[k] * 10, faults[0]) << "call " << k + 1;
    }
}

}  // namespace
}  // namespace halbrin_test
