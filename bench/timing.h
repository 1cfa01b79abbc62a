// timing.h: the timing rule of the comparison, for the C++ programs.
//
// A method is timed on the first `count` queries of a workload: all of them
// when one pass fits the time budget, otherwise the prefix that a pilot run on
// the first kPilot queries says will fit (never fewer than kPilot), after a
// warm-up pass over the first kWarmup queries. Each repetition times one
// pass; the figure is the median ns per query. The Python side applies the
// same rule (bench/benchlib/timing.py), so every method of a
// table is timed alike.
#ifndef HALBRIN_BENCH_TIMING_H
#define HALBRIN_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline constexpr int64_t kPilot = 2000;
inline constexpr int64_t kStep = 1000;
inline constexpr int64_t kWarmup = 100;

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Queries to time so that one pass takes about `budget` seconds.
inline int64_t prefixFor(double secondsPerQuery, int64_t total, double budget) {
    if (secondsPerQuery <= 0 || secondsPerQuery * static_cast<double>(total) <= budget) return total;
    const auto fit = static_cast<int64_t>(budget / secondsPerQuery * (1 + 1e-9)) / kStep * kStep;
    return std::min(total, std::max(kPilot, fit));
}

struct Timing {
    double nsPerQuery = 0;        // median over the repetitions
    std::vector<double> samples;  // ns per query of each repetition
    int64_t count = 0;            // queries timed per repetition
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Times run(count), which handles the first `count` queries, by the rule above.
// fixedSeconds: what every run costs whatever its count (halbrin's index
// build); the pilot's estimate per query leaves it out, and so does the budget.
template <class Run>
Timing measure(Run&& run, int64_t total, double budget, int reps, double fixedSeconds = 0) {
    Timing t;
    run(std::min(total, kWarmup));  // first-use work and cold caches stay out
    t.count = total;
    if (total > kPilot) {
        const auto start = std::chrono::steady_clock::now();
        run(kPilot);
        const double perQuery = std::max(secondsSince(start) - fixedSeconds, 0.0) / kPilot;
        t.count = prefixFor(perQuery, total, budget);
    }
    for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run(t.count);
        t.samples.push_back(secondsSince(start) * 1e9 / static_cast<double>(std::max<int64_t>(t.count, 1)));
    }
    t.nsPerQuery = median(t.samples);
    return t;
}

// `text` as a JSON string literal.
inline std::string jsonQuote(const std::string& text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) s += c;
    }
    return s + "\"";
}

// The timing as JSON members: "ns_per_query": ..., "samples": [...], "count": ...
inline std::string timingJson(const Timing& t) {
    std::string s = "\"ns_per_query\": " + std::to_string(t.nsPerQuery) + ", \"samples\": [";
    for (size_t i = 0; i < t.samples.size(); ++i) s += (i ? ", " : "") + std::to_string(t.samples[i]);
    return s + "], \"count\": " + std::to_string(t.count);
}

}  // namespace bench

#endif
