// parallel.h: the front ends' own passes over the queries, on several threads.
//
// A pass over n items is cut into contiguous ranges, one per thread, taken in
// order: range t holds items floor(t n / T) to floor((t+1) n / T) - 1. Every
// pass that uses it writes each output element from one range only, or merges
// the ranges' partial results in range order, so its result is the same for
// any number of threads; only the time changes. Small passes stay on the
// calling thread: a thread gets at least kMinItems items. The ranges run on
// a pool of worker threads kept for the process (parallel.cpp).
//
// Example: forRanges(10, 4, body) with kMinItems 4 runs body(0, 5, 0) and
// body(5, 10, 1) on two threads.
#ifndef HALBRIN_FRONTEND_PARALLEL_PARALLEL_H
#define HALBRIN_FRONTEND_PARALLEL_PARALLEL_H

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

namespace halbrin::parallel {

inline constexpr int64_t kMinItems = int64_t{1} << 15;

// The threads a pass of n items runs on when `threads` are allowed: at least
// 1, at most one per kMinItems items.
inline int threadsFor(int64_t n, int threads, int64_t minItems = kMinItems) {
    return static_cast<int>(std::clamp<int64_t>(n / minItems, 1, std::max(threads, 1)));
}

// The first item of range t of `ranges` over n items.
inline int64_t rangeStart(int64_t n, int t, int ranges) { return n * t / ranges; }

// Runs run(context, t) for t in [0, ranges): t = 0 on the calling thread, the
// others on the process's worker threads or, when none is free, on the
// calling thread too; returns when all have ended. run must not throw.
// Workers are started on first use and kept, so that a pass pays no thread
// start (on a virtual machine of 15 cores, starting and joining 14 threads
// took 2 to 3 ms, longer than many whole passes). A range may itself run
// ranges: a caller waits only for ranges a thread has begun.
void runRanges(int ranges, void (*run)(void* context, int t), void* context);

// Runs body(begin, end, t) for the threadsFor(n, threads) ranges over [0, n),
// range 0 on the calling thread, and returns when all are done. The first
// exception a range throws is rethrown here, after every range has ended.
// minItems: the fewest items worth a thread of their own (kMinItems for
// passes of a few nanoseconds an item; fewer for costlier items).
template <typename Body>
void forRanges(int64_t n, int threads, Body body, int64_t minItems = kMinItems) {
    const int ranges = threadsFor(n, threads, minItems);
    if (ranges == 1) {
        body(int64_t{0}, n, 0);
        return;
    }
    struct Pass {
        Body& body;
        int64_t n;
        int ranges;
        std::vector<std::exception_ptr> failures;
    } pass{body, n, ranges, std::vector<std::exception_ptr>(static_cast<size_t>(ranges))};
    runRanges(
        ranges,
        [](void* context, int t) {
            Pass& p = *static_cast<Pass*>(context);
            try {
                p.body(rangeStart(p.n, t, p.ranges), rangeStart(p.n, t + 1, p.ranges), t);
            } catch (...) {
                p.failures[static_cast<size_t>(t)] = std::current_exception();
            }
        },
        &pass);
    for (const std::exception_ptr& failure : pass.failures)
        if (failure) std::rethrow_exception(failure);
}

// dst[0, n) = src[0, n), in ranges on up to `threads` threads: a large copy
// into fresh memory is bound by the page faults of its destination, which
// the threads take in parallel.
inline void copy(const double* src, int64_t n, double* dst, int threads) {
    forRanges(n, threads, [&](int64_t begin, int64_t end, int) { std::copy(src + begin, src + end, dst + begin); });
}

// The threads this process may run on (its CPU affinity), at least 1.
int cores();

// The threads a search's own passes may use for `jobs` as SearchOptions has
// it: that many, or with 0 the cores.
inline int threadsForJobs(int32_t jobs) { return jobs > 0 ? jobs : cores(); }

}  // namespace halbrin::parallel

#endif
