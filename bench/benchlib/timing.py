"""Timing rule shared by every method of the comparison.

A method is timed on the first `count` queries of a workload: all of them when
one pass fits the time budget, otherwise the prefix that a pilot run on the
first PILOT queries says will fit (never fewer than PILOT). A warm-up pass
over the first WARMUP queries comes before the pilot. Each repetition
times one pass; the figure is the median ns per query over the repetitions.
The C++ programs apply the same rule (bench/timing.h).
"""

import statistics
import time

PILOT = 2000
STEP = 1000
WARMUP = 100


def prefix_for(seconds_per_query, total, budget):
    """Queries to time so that one pass takes about `budget` seconds."""
    if seconds_per_query <= 0 or seconds_per_query * total <= budget:
        return total
    fit = int(budget / seconds_per_query * (1 + 1e-9)) // STEP * STEP  # 1e-9: 1.0/1e-5 is 99999.99...
    return min(total, max(PILOT, fit))


def measure(run, total, budget, reps):
    """Median ns per query of `run(count)` (which handles the first `count`
    queries) and the count timed."""
    run(min(total, WARMUP))  # first-use work (scipy's transforms, caches) stays out
    count = total
    if total > PILOT:
        start = time.perf_counter()
        run(PILOT)
        pilot = (time.perf_counter() - start) / PILOT
        count = prefix_for(pilot, total, budget)
    samples = []
    for _ in range(reps):
        start = time.perf_counter()
        run(count)
        samples.append((time.perf_counter() - start) / max(count, 1) * 1e9)
    return {"ns_per_query": statistics.median(samples), "samples": samples, "count": count}
