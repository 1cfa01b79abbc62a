"""Searches cut into chunks and run by worker processes (jobs=): the answers
are the same for every number of workers, also when several threads search
at once, and bad counts are refused before anything runs."""
import os
import select
import signal
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from conftest import fixture_path

import halbrin
from halbrin import _halbrin

# Two chunks: a search is cut from 2 * 65536 queries on.
COUNT = 140_000


@pytest.fixture(scope="module")
def big_queries(mesh2d):
    rng = np.random.default_rng(7)
    return rng.uniform(-0.05, 1.05, size=(COUNT, 2))


def _as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def _same(a, b):
    for x, y in zip(_as_tuple(a), _as_tuple(b), strict=True):
        np.testing.assert_array_equal(x, y)


@pytest.mark.parametrize("function", [halbrin.locate, halbrin.find_simplex, halbrin.nearest_vertex])
@pytest.mark.parametrize("options", [{"order": "spatial"}, {"complete": True}])
def test_every_number_of_workers_gives_the_same_answers(mesh2d, big_queries, function, options):
    want = function(mesh2d.points, mesh2d.simplices, big_queries, jobs=1, **options)
    for jobs in (2, 4, None):
        _same(function(mesh2d.points, mesh2d.simplices, big_queries, jobs=jobs, **options), want)


def test_searches_from_several_threads_at_once(mesh2d, big_queries):
    want = halbrin.find_simplex(mesh2d.points, mesh2d.simplices, big_queries, order="spatial", jobs=1)

    def task(jobs):
        return halbrin.find_simplex(mesh2d.points, mesh2d.simplices, big_queries, order="spatial", jobs=jobs)

    with ThreadPoolExecutor(max_workers=4) as pool:
        for got in pool.map(task, [2, 3, 2, 4, 1, 2]):
            _same(got, want)


@pytest.mark.parametrize("jobs, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_bad_counts_are_refused(mesh2d, jobs, error):
    with pytest.raises(error, match="find_simplex: jobs must be"):
        halbrin.find_simplex(mesh2d.points, mesh2d.simplices, mesh2d.queries, jobs=jobs)


def _announced(fd, count):
    """The process ids that chunk_probe's calls write as they start; None
    when they do not all come within a minute."""
    text = b""
    while text.count(b"\n") < count:
        if not select.select([fd], [], [], 60)[0]:
            return None
        text += os.read(fd, 64)
    return [int(line) for line in text.split()]


def _ends(pid):
    """Waits for process pid to end (reaped or not), a minute at most."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([fd], [], [], 60)[0])
    finally:
        os.close(fd)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
def test_ctrl_c_ends_a_parallel_search_and_its_workers(tmp_path, monkeypatch):
    # chunk_probe's calls write their process id to the FIFO at a query with
    # x = -5, then call back until ended: both workers are then in a call.
    # The worker program sits beside the module as named (a link to each).
    os.symlink(fixture_path("chunk_probe"), tmp_path / "probe.so")
    worker = os.path.join(os.path.dirname(os.path.realpath(halbrin.module_file())), "halbrin-worker")
    os.symlink(worker, tmp_path / "halbrin-worker")
    fifo = tmp_path / "announce"
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDWR)  # never at end of file
    monkeypatch.setenv("HALBRIN_PROBE_FIFO", str(fifo))
    module = _halbrin.Module(str(tmp_path / "probe.so"))
    points = np.asfortranarray([[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
    table = np.asfortranarray([[1.0, 2.0, 3.0]])
    queries = np.full((2, 2 * 65536), 0.25, order="F")
    queries[0, [7, 65536 + 7]] = -5
    pids = []

    def interrupt():
        pids.extend(_announced(fd, 2) or [])
        os.kill(os.getpid(), signal.SIGINT)
    watcher = threading.Thread(target=interrupt)
    watcher.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            module.search(points, table, queries, "simplex", False, "input", True, 2)
    finally:
        watcher.join()
        os.close(fd)
    assert len(pids) == 2, "the workers did not start their calls"
    for pid in pids:
        assert _ends(pid), f"worker {pid} outlived the search"
