// Tests of the front ends' passes on threads (parallel.h): the ranges as
// documented on any number of threads, failures, and the worker pool under
// passes that run passes and passes from many threads at once.
#include "parallel/parallel.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halbrin_test {
namespace {

using halbrin::parallel::forRanges;

// The items each got one visit, from the range that should hold them.
void expectRanges(int64_t n, int threads, int64_t minItems) {
    const int ranges = halbrin::parallel::threadsFor(n, threads, minItems);
    std::vector<int> owner(static_cast<size_t>(n), -1);
    std::atomic<int> calls{0};
    forRanges(
        n, threads,
        [&](int64_t begin, int64_t end, int t) {
            ++calls;
            for (int64_t i = begin; i < end; ++i)
                owner[static_cast<size_t>(i)] = owner[static_cast<size_t>(i)] < 0 ? t : -2;
        },
        minItems);
    const std::string where = std::to_string(n) + " items, " + std::to_string(threads) + " threads";
    EXPECT_EQ(calls, ranges) << where;
    for (int t = 0; t < ranges; ++t)
        for (int64_t i = halbrin::parallel::rangeStart(n, t, ranges);
             i < halbrin::parallel::rangeStart(n, t + 1, ranges); ++i)
            ASSERT_EQ(owner[static_cast<size_t>(i)], t) << where << ", item " << i;
}

TEST(Parallel, EveryItemOnceInTheRangeThatHoldsIt) {
    struct Case {
        int64_t n;
        int threads;
        int64_t minItems;
    };
    const Case cases[] = {{0, 4, 1},      {1, 4, 1},  {10, 4, 4},       {1000, 15, 1},
                          {1000, 200, 1}, {7, 64, 1}, {100000, 3, 1000}};
    for (const Case& c : cases) expectRanges(c.n, c.threads, c.minItems);
}

TEST(Parallel, AFailureIsRethrownOnceEveryRangeHasEnded) {
    std::atomic<int> ended{0};
    EXPECT_THROW(forRanges(
                     16, 16,
                     [&](int64_t, int64_t, int t) {
                         ++ended;
                         if (t == 3 || t == 9) throw std::runtime_error("range " + std::to_string(t));
                     },
                     1),
                 std::runtime_error);
    EXPECT_EQ(ended, 16);
}

// Every worker busy with an outer range that runs ranges of its own: each
// waits only for ranges begun, so the pass ends (it hung when a caller waited
// for ranges that no free thread could take).
TEST(Parallel, RangesThatRunRangesEnd) {
    const int threads = 2 * halbrin::parallel::cores() + 2;
    std::atomic<int64_t> sum{0};
    forRanges(
        threads, threads,
        [&](int64_t, int64_t, int) {
            forRanges(
                1000, threads, [&](int64_t begin, int64_t end, int) { sum += end - begin; }, 1);
        },
        1);
    EXPECT_EQ(sum, int64_t{1000} * threads);
}

TEST(Parallel, PassesFromManyThreadsAtOnce) {
    std::vector<std::thread> callers;
    std::atomic<int64_t> sum{0};
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&] {
            for (int pass = 0; pass < 40; ++pass)
                forRanges(
                    500, 8, [&](int64_t begin, int64_t end, int) { sum += end - begin; }, 1);
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(sum, int64_t{6} * 40 * 500);
}

}  // namespace
// A signal sent to the process reaches the program's own threads: a
// worker, which lives as long as the process, blocks every signal (a
// command's Ctrl-C handler once ran on a worker while its main thread was
// held).
TEST(Parallel, WorkersBlockEverySignal) {
    const pthread_t caller = pthread_self();
    std::atomic<int> onWorkers{0}, unblocked{0};
    forRanges(
        64, 8,
        [&](int64_t, int64_t, int) {
            if (pthread_equal(pthread_self(), caller)) return;
            ++onWorkers;
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM)) ++unblocked;
            std::this_thread::yield();
        },
        1);
    EXPECT_EQ(unblocked.load(), 0) << "of " << onWorkers.load() << " ranges on workers";
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the caller's own mask is left as it was";
}

}  // namespace halbrin_test
