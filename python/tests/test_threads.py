"""Calls from several threads: the GIL is released while the module runs, the
host runs one call at a time, and every answer is the single-threaded one."""
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import halbrin

THREADS = 8


def _run_together(tasks, repeats):
    """Runs every task `repeats` times, the tasks spread over THREADS threads;
    returns the results in task order, one list of repeats per task."""
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        return list(pool.map(lambda task: [task() for _ in range(repeats)], tasks))


def _as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def test_concurrent_calls_give_single_threaded_answers(mesh2d, mesh3d):
    tasks = []
    for k in range(2 * THREADS):
        mesh = mesh2d if k % 2 else mesh3d
        function = [halbrin.locate, halbrin.find_simplex, halbrin.nearest_vertex][k % 3]
        queries = mesh.queries[k * 40:(k + 1) * 40 + 300]
        tasks.append(lambda f=function, m=mesh, q=queries: f(m.points, m.simplices, q))
    expected = [task() for task in tasks]

    results = _run_together(tasks, repeats=5)
    for want, got in zip(expected, results, strict=True):
        for answer in got:
            for g, w in zip(_as_tuple(answer), _as_tuple(want), strict=True):
                np.testing.assert_array_equal(g, w)


def test_host_serialises_concurrent_calls(use_module):
    # busy ends its call with "busy: calls interleaved" if another call runs
    # while it works, and returns the number of calls started so far.
    use_module("busy")
    results = _run_together([lambda: halbrin.call(2e5)[0][0, 0]] * THREADS, repeats=4)
    numbers = [n for per_thread in results for n in per_thread]
    assert len(set(numbers)) == THREADS * 4


def test_gil_is_released_while_the_module_runs(use_module):
    use_module("busy")
    window = {}

    def long_call():
        window["start"] = time.monotonic()
        halbrin.call(1e7)
        window["end"] = time.monotonic()

    worker = threading.Thread(target=long_call)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    # Python code ran here while the call was in the middle of its work; with
    # the GIL held it could not have.
    length = window["end"] - window["start"]
    middle = [t for t in ticks
              if window["start"] + 0.25 * length < t < window["end"] - 0.25 * length]
    assert length > 0.05 and middle
