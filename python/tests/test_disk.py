"""The bundled disk with a square hole (examples/disk, made by gmsh): an
ordinary mesh on which the walk alone leaves queries beyond the hole at -1
and stops at vertices that are not the nearest. The defaults, of the
functions and of the command, find every query that matplotlib's
TrapezoidMapTriFinder finds and the nearest vertex of every query; the walk
alone (order="input", complete=False; --walk-only) gives exactly what one
call() over the queries gives."""
import os
import subprocess

import numpy as np
import pytest
from matplotlib.tri import Triangulation, TrapezoidMapTriFinder

import halbrin

from conftest import WALK_ONLY

DISK = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "disk")
MSH = os.path.join(DISK, "disk.msh")
QUERIES = os.path.join(DISK, "queries.csv")
TOLERANCE = 3 * np.sqrt(np.finfo(float).eps)  # the module's: (ndim+1) sqrt(eps)


def _msh_triangles(path):
    """The nodes (x, y) and 0-based triangles of a gmsh MSH 4.1 ASCII file,
    read here so that the test does not rest on the readers it checks."""
    with open(path) as f:
        lines = f.read().split("\n")
    nodes, triangles, tags = [], [], {}
    i = lines.index("$Nodes") + 1
    blocks = int(lines[i].split()[0])
    i += 1
    for _ in range(blocks):
        count = int(lines[i].split()[3])
        ids = [int(t) for t in lines[i + 1:i + 1 + count]]
        for tag, line in zip(ids, lines[i + 1 + count:i + 1 + 2 * count]):
            tags[tag] = len(nodes)
            nodes.append([float(v) for v in line.split()[:2]])
        i += 1 + 2 * count
    i = lines.index("$Elements") + 1
    blocks = int(lines[i].split()[0])
    i += 1
    for _ in range(blocks):
        _, _, kind, count = (int(v) for v in lines[i].split())
        for line in lines[i + 1:i + 1 + count]:
            if kind == 2:
                triangles.append([tags[int(t)] for t in line.split()[1:4]])
        i += 1 + count
    return np.array(nodes), np.array(triangles, dtype=np.int64)


@pytest.fixture(scope="module")
def disk():
    points, triangles = _msh_triangles(MSH)
    queries = np.loadtxt(QUERIES, delimiter=",", skiprows=1)
    finder = TrapezoidMapTriFinder(Triangulation(points[:, 0], points[:, 1], triangles))
    found = finder(queries[:, 0], queries[:, 1]).astype(np.int64)
    diff = queries[:, None, :] - points[np.unique(triangles)][None, :, :]
    d2 = (diff[..., 0] * diff[..., 0] + diff[..., 1] * diff[..., 1]).min(axis=1)
    return points, triangles, queries, found, d2


def _tool(*args):
    tool = os.environ.get("HALBRIN_TOOL")
    if not tool:
        pytest.skip("HALBRIN_TOOL names no built command")
    done = subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return np.loadtxt(done.stdout.splitlines(), delimiter=",", ndmin=2), done.stderr


def _check_found(points, triangles, queries, simplex, bary, want):
    """Every query that matplotlib finds has a simplex that holds it (the
    same one, or another that shares the face it lies on), with coordinates
    that rebuild it; so has every other query given a simplex."""
    assert (simplex[want >= 0] >= 0).all(), f"{((want >= 0) & (simplex < 0)).sum()} left out"
    hit = simplex >= 0
    assert bary[hit].min() >= -TOLERANCE
    rebuilt = np.einsum("ij,ijk->ik", bary[hit], points[triangles[simplex[hit]]])
    np.testing.assert_allclose(rebuilt, queries[hit], rtol=0, atol=1e-12)
    assert (simplex == want).mean() > 0.99


def test_the_case_tests_something(disk):
    points, triangles, queries, want, d2 = disk
    assert len(queries) == 20000 and 0.5 < (want >= 0).mean() < 0.7
    simplex = halbrin.find_simplex(points, triangles, queries, **WALK_ONLY)
    _, walk_d2 = halbrin.nearest_vertex(points, triangles, queries, **WALK_ONLY)
    assert ((want >= 0) & (simplex < 0)).sum() > 100
    assert (walk_d2 > d2).sum() > 100


def test_the_functions_find_everything_by_default(disk):
    points, triangles, queries, want, d2 = disk
    simplex, bary = halbrin.locate(points, triangles, queries)
    _check_found(points, triangles, queries, simplex, bary, want)
    np.testing.assert_array_equal(halbrin.find_simplex(points, triangles, queries), simplex)
    vertex, got_d2 = halbrin.nearest_vertex(points, triangles, queries)
    np.testing.assert_array_equal(got_d2, d2)
    np.testing.assert_array_equal(((queries - points[vertex])**2).sum(axis=1), d2)


def test_the_command_finds_everything_by_default(disk):
    points, triangles, queries, want, d2 = disk
    located, err = _tool("locate", "--mesh", MSH, QUERIES)
    assert err == ""
    simplex = np.where(np.isnan(located[:, 0]), 0, located[:, 0]).astype(np.int64) - 1
    _check_found(points, triangles, queries, simplex, located[:, 1:], want)
    nearest, err = _tool("nearest", "--mesh", MSH, QUERIES)
    assert err == ""
    np.testing.assert_array_equal(nearest[:, 1], d2)
    # The same pipeline as the functions'.
    np.testing.assert_array_equal(simplex, halbrin.locate(points, triangles, queries)[0])


@pytest.mark.parametrize("mode, nargout", [(0, 2), (1, 2), (2, 1)])
def test_the_walk_alone_is_one_call(disk, mode, nargout):
    points, triangles, queries, _, _ = disk
    want = halbrin.call(points.T, triangles + 1, queries.T, mode, nargout=nargout)
    function = {0: halbrin.locate, 1: halbrin.nearest_vertex, 2: halbrin.find_simplex}[mode]
    got = function(points, triangles, queries, **WALK_ONLY)
    got = got if isinstance(got, tuple) else (got,)
    index = np.where(np.isnan(want[0][:, 0]), -1, want[0][:, 0] - 1)
    np.testing.assert_array_equal(got[0], index)
    if nargout == 2:
        np.testing.assert_array_equal(got[1], want[1].T if mode == 0 else want[1][:, 0])
    # The command's --walk-only, read back from its shortest round-trip text.
    command = {0: "locate", 1: "nearest", 2: "simplex"}[mode]
    rows, err = _tool(command, "--walk-only", "--mesh", MSH, QUERIES)
    assert err == ""
    np.testing.assert_array_equal(rows[:, 0], want[0][:, 0])
    if nargout == 2:
        np.testing.assert_array_equal(rows[:, 1:], want[1].T if mode == 0 else want[1])
