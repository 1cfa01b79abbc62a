"""Calls from several threads: the GIL is released while the module runs, the
host runs one call at a time, and every answer is the single-threaded one."""
import os
import select
import threading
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
    results = _run_together([lambda: halbrin.call(2e3)[0][0, 0]] * THREADS, repeats=4)
    numbers = [n for per_thread in results for n in per_thread]
    assert len(set(numbers)) == THREADS * 4


# Long enough that only a hang reaches it.
HANG = 120.0


def test_gil_is_released_while_the_module_runs(use_module):
    # handshake writes to `started`, then waits inside the call for a byte on
    # `answer`, which only this thread writes, by running Python code while the
    # call is open. With the GIL held through the call it could not: the call
    # would end with "handshake: no answer within the time-out".
    use_module("handshake")
    started_r, started_w = os.pipe()
    answer_r, answer_w = os.pipe()
    outcome = {}

    def call():
        try:
            outcome["output"] = halbrin.call(started_w, answer_r, HANG)[0][0, 0]
        except halbrin.Error as e:
            outcome["error"] = str(e)

    worker = threading.Thread(target=call)
    worker.start()
    try:
        ready, _, _ = select.select([started_r], [], [], HANG)
        assert ready, "the call never started"
        assert os.read(started_r, 1) == b"s"
        os.write(answer_w, b"a")
    finally:
        worker.join()
        for fd in (started_r, started_w, answer_r, answer_w):
            os.close(fd)
    assert outcome == {"output": 1.0}
