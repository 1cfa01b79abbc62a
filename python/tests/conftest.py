"""Shared meshes and helpers for the binding's tests.

The meshes are scipy Delaunay triangulations of seeded random points in the
unit square (cube). Their hull is exactly the square (cube), so a query
outside it lies in no simplex. The well-shaped meshes add a slightly jittered
grid of points on the boundary, which keeps long thin simplices away from it;
on those the walk finds every query that scipy finds. Points in general
position with only the corners on the boundary make such slivers, and there
the walk misses a few queries (see test_functions).
"""
import os
import subprocess
import sys
from dataclasses import dataclass

import numpy as np
import pytest
from scipy.spatial import Delaunay

import halbrin
from halbrin import _halbrin

# The module's walk alone, exactly as one call() over the queries answers:
# the switch from the functions' defaults (curve order and exact search).
WALK_ONLY = {"order": "input", "complete": False}

# Barycentric coordinates above this count as strictly inside: far enough
# from every face that the enclosing simplex is unique.
INSIDE_MARGIN = 1e-9


@dataclass
class Mesh:
    tri: Delaunay
    queries: np.ndarray  # one per row, some outside the hull

    @property
    def points(self):
        return self.tri.points

    @property
    def simplices(self):
        return self.tri.simplices

    @property
    def dim(self):
        return self.points.shape[1]

    def scipy_locate(self, queries=None):
        """scipy's simplex and barycentric coordinates (NaN rows where -1)."""
        q = self.queries if queries is None else queries
        s = self.tri.find_simplex(q)
        t = self.tri.transform[s]
        c = np.einsum("ijk,ik->ij", t[:, :self.dim], q - t[:, self.dim])
        bary = np.column_stack([c, 1.0 - c.sum(axis=1)])
        bary[s < 0] = np.nan
        return s, bary

    def strictly_inside(self):
        s, bary = self.scipy_locate()
        return (s >= 0) & (np.nan_to_num(bary, nan=-1.0).min(axis=1) > INSIDE_MARGIN)

    def clearly_outside(self, margin=1e-3):
        q = self.queries
        return ((q < -margin) | (q > 1.0 + margin)).any(axis=1)


def boundary_grid(rng, dim, k):
    """The points of a k-per-side grid that lie on the boundary of the unit
    square (cube), moved a little within their faces so that no four are
    co-circular (co-spherical)."""
    g = np.linspace(0.0, 1.0, k)
    grid = np.array(np.meshgrid(*[g] * dim)).reshape(dim, -1).T
    on_face = (grid == 0.0) | (grid == 1.0)
    keep = on_face.any(axis=1)
    grid, on_face = grid[keep], on_face[keep]
    jitter = rng.uniform(-0.15, 0.15, grid.shape) / (k - 1)
    jitter[on_face] = 0.0
    return np.clip(grid + jitter, 0.0, 1.0)


def make_mesh(dim, npoints, nqueries, seed, boundary_per_side=None):
    rng = np.random.default_rng(seed)
    if boundary_per_side:
        boundary = boundary_grid(rng, dim, boundary_per_side)
    else:
        boundary = np.array(np.meshgrid(*[[0.0, 1.0]] * dim)).reshape(dim, -1).T
    points = np.vstack([boundary, rng.random((npoints, dim))])
    queries = rng.uniform(-0.1, 1.1, (nqueries, dim))
    return Mesh(Delaunay(points), queries)


@pytest.fixture(scope="session")
def mesh2d():
    return make_mesh(2, 300, 2000, seed=20240611, boundary_per_side=18)


@pytest.fixture(scope="session")
def mesh3d():
    return make_mesh(3, 200, 1500, seed=7, boundary_per_side=6)


@pytest.fixture(params=["2d", "3d"], scope="session")
def mesh(request, mesh2d, mesh3d):
    return mesh2d if request.param == "2d" else mesh3d


# ---- Fixture modules -------------------------------------------------------

def fixture_path(name):
    """Path of a fixture module of tests/fixture_modules, built by CMake."""
    where = os.environ.get("HALBRIN_TEST_FIXTURES")
    if not where:
        pytest.skip("HALBRIN_TEST_FIXTURES is not set (the CTest run sets it)")
    return os.path.join(where, f"fixture_{name}.so")


@pytest.fixture
def use_module(monkeypatch):
    """use_module("echo") makes the package's calls go to that fixture module
    for the rest of the test."""
    def use(name):
        monkeypatch.setattr(halbrin, "_loaded", _halbrin.Module(fixture_path(name)))
    return use


class _CountingModule:
    def __init__(self, module):
        self.module, self.calls = module, 0

    @property
    def path(self):
        return self.module.path

    def call(self, inputs, nargout):
        self.calls += 1
        return self.module.call(inputs, nargout)

    def search(self, *args):  # one module call per search
        self.calls += 1
        return self.module.search(*args)


@pytest.fixture
def module_calls(monkeypatch):
    """Counts the package's module calls from here on: module_calls() is the
    number so far."""
    counting = _CountingModule(halbrin._module())
    monkeypatch.setattr(halbrin, "_loaded", counting)
    return lambda: counting.calls


def run_python(code, **env):
    """Runs code in a fresh /usr/bin/python3 (this one) with the given
    environment additions; returns the completed process."""
    full = dict(os.environ)
    full.update(env)
    return subprocess.run([sys.executable, "-c", code], env=full, capture_output=True,
                          text=True, timeout=120)
