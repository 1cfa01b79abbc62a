"""Searches on threads (jobs=): the answers are the same for every number of
threads, also when several threads search at once, and bad counts are
refused before anything runs."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import halbrin

# Enough queries for several threads' ranges.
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
def test_every_number_of_threads_gives_the_same_answers(mesh2d, big_queries, function, options):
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


@pytest.mark.parametrize("jobs, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError), ("2", TypeError),
                                         (4097, ValueError), (2**31, ValueError), (2**63, ValueError),
                                         (True, TypeError)])
def test_bad_counts_are_refused(mesh2d, jobs, error):
    with pytest.raises(error, match="find_simplex: jobs must be"):
        halbrin.find_simplex(mesh2d.points, mesh2d.simplices, mesh2d.queries, jobs=jobs)
    with pytest.raises(error, match="find_simplex: jobs must be"):
        halbrin.Mesh(mesh2d.points, mesh2d.simplices).find_simplex(mesh2d.queries, jobs=jobs)


@pytest.mark.parametrize("complete", ["no", 0, 1, "False"])
def test_complete_is_a_bool_or_none(mesh2d, complete):
    with pytest.raises(TypeError, match="locate: complete must be True, False or None"):
        halbrin.locate(mesh2d.points, mesh2d.simplices, mesh2d.queries, complete=complete)


def test_mesh_objects_and_empty_values_are_said_plainly(mesh2d):
    with pytest.raises(TypeError, match=r"locate: points is a Delaunay, which holds the simplices too"):
        halbrin.locate(mesh2d.tri, mesh2d.simplices, mesh2d.queries)
    with pytest.raises(halbrin.Error, match="interpolate: values is empty"):
        halbrin.interpolate(mesh2d.tri, [], mesh2d.queries)


def test_a_relative_module_path_is_fixed_at_the_first_call(tmp_path):
    import os
    import subprocess
    import sys
    module = os.path.realpath(halbrin.module_file())
    (tmp_path / "lib").mkdir()
    os.symlink(module, tmp_path / "lib" / "halbrin.so")
    code = ("import os, halbrin; halbrin.find_simplex([[0,0],[1,0],[0,1]], [[0,1,2]], [[.2,.2]], complete=False); "
            "os.chdir('/'); print(halbrin.module_file()); "
            "print(halbrin.find_simplex([[0,0],[1,0],[0,1]], [[0,1,2]], [[.2,.2]], complete=False))")
    env = dict(os.environ, HALBRIN_MODULE="lib/halbrin.so")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == str(tmp_path / "lib" / "halbrin.so") and lines[1] == "[0]"
