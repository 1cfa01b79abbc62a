"""Tests of the comparison's own machinery: the Hilbert order, the binary
matrix files, the query sets, the timing rule, locate_py, the particle paths
and the peers' barycentric coordinates, and smoke runs of bench/compare,
bench/prepared and bench/dask against a benchmark build (HALBRIN_BENCH_BUILD)."""

import os
import subprocess
import sys
from collections import deque
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import pytest
from scipy.spatial import Delaunay

BENCH = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(BENCH))

from benchlib.hilbert import grid_cells, hilbert_keys, hilbert_order  # noqa: E402
from benchlib.particles import MARGIN, particle_paths, step_length  # noqa: E402
from benchlib.peers import TrapezoidMapCoords  # noqa: E402
from benchlib.timing import PILOT, prefix_for  # noqa: E402
from benchlib.workloads import (ensure_mesh, read_matrix, uniform_queries_in_hull,  # noqa: E402
                                write_matrix)


def full_grid(dim, bits):
    axes = np.meshgrid(*[np.arange(1 << bits)] * dim, indexing="ij")
    return np.stack(axes, axis=-1).reshape(-1, dim)


@pytest.mark.parametrize("dim,bits", [(2, 1), (2, 4), (3, 1), (3, 3), (2, 16)])
def test_hilbert_visits_every_cell_once_through_shared_faces(dim, bits):
    if bits == 16:  # a strip of the full-size grid: keys must still be distinct
        cells = np.array([[x, y] for x in range(40000, 40016) for y in range(16)])
    else:
        cells = full_grid(dim, bits)
    keys = hilbert_keys(cells, bits)
    assert len(np.unique(keys)) == len(cells)
    if bits < 16:
        assert np.array_equal(np.sort(keys), np.arange(len(cells)))
        path = cells[np.argsort(keys)]
        steps = np.abs(np.diff(path, axis=0)).sum(axis=1)
        assert np.all(steps == 1), "consecutive cells must share a face"
        assert not path[0].any(), "the curve starts at the origin"


def test_hilbert_keys_refuse_more_than_64_bits():
    with pytest.raises(ValueError):
        hilbert_keys(np.zeros((1, 5), dtype=np.uint64), bits=16)


def test_grid_cells_cover_the_box_and_clip_the_upper_face():
    points = np.array([[0.0, 0.0], [1.0, 1.0], [0.5, 0.25]])
    cells = grid_cells(points, bits=2)
    assert cells.tolist() == [[0, 0], [3, 3], [2, 1]]


def test_hilbert_order_keeps_consecutive_points_close():
    rng = np.random.default_rng(7)
    points = rng.random((20000, 2))
    ordered = points[hilbert_order(points)]
    step = np.linalg.norm(np.diff(ordered, axis=0), axis=1)
    shuffled = np.linalg.norm(np.diff(points, axis=0), axis=1)
    assert step.mean() < shuffled.mean() / 20


def test_matrix_file_is_column_major_after_a_16_byte_header(tmp_path):
    m = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    path = tmp_path / "m.bin"
    write_matrix(path, m)
    raw = path.read_bytes()
    assert raw[:4] == b"HBM1"
    assert np.frombuffer(raw[4:16], dtype="<i4").tolist() == [2, 3, 0]
    assert np.frombuffer(raw[16:], dtype="<f8").tolist() == [1, 4, 2, 5, 3, 6]
    assert np.array_equal(read_matrix(path), m)


@pytest.mark.parametrize("content,message", [
    (b"XXXX" + bytes(12), "not a binary matrix file"),
    (b"HBM1" + np.array([2, 2, 0], dtype="<i4").tobytes() + bytes(8), "values for a 2x2"),
    (b"HBM", "not a binary matrix file"),
])
def test_bad_matrix_files_are_refused_with_their_name(tmp_path, content, message):
    path = tmp_path / "bad.bin"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=message) as err:
        read_matrix(path)
    assert "bad.bin" in str(err.value)


@pytest.mark.parametrize("dim", [2, 3])
def test_queries_are_inside_the_hull_in_hilbert_order_with_their_simplex(dim):
    rng = np.random.default_rng(3)
    tri = Delaunay(rng.random((300, dim)))
    queries, found = uniform_queries_in_hull(tri, 5000, np.random.default_rng(4))
    assert queries.shape == (5000, dim)
    assert np.array_equal(found, tri.find_simplex(queries))
    assert np.all(found >= 0)
    keys = hilbert_keys(grid_cells(queries))
    assert np.all(np.diff(keys.astype(np.float64)) >= 0)


def test_cached_mesh_is_reused_and_its_orders_hold_the_same_queries(tmp_path):
    mesh = ensure_mesh(tmp_path, 2, 500, 3000, log=lambda *a: None)
    stamp = (mesh.directory / "points.bin").stat().st_mtime_ns
    again = ensure_mesh(tmp_path, 2, 500, 3000, log=lambda *a: pytest.fail("regenerated"))
    assert (again.directory / "points.bin").stat().st_mtime_ns == stamp
    fewer = ensure_mesh(tmp_path, 2, 500, 0, log=lambda *a: pytest.fail("regenerated"))
    assert fewer.num_queries == 3000
    coherent, random = mesh.queries("coherent"), mesh.queries("random")
    assert np.array_equal(np.sort(coherent, axis=0), np.sort(random, axis=0))
    assert not np.array_equal(coherent, random)
    tri = Delaunay(mesh.points)
    assert np.array_equal(tri.simplices, mesh.simplices)
    for order in ("coherent", "random"):
        assert np.array_equal(mesh.found(order), tri.find_simplex(mesh.queries(order)))


@pytest.mark.parametrize("seconds_per_query,total,budget,expected", [
    (1e-9, 1_000_000, 1.0, 1_000_000),   # fits: the whole set
    (1e-5, 1_000_000, 1.0, 100_000),     # a prefix that fits the budget
    (1e-5, 1_000_000, 1.234, 123_000),   # rounded down to whole thousands
    (1e-1, 1_000_000, 1.0, PILOT),       # never below the pilot
    (0.0, 50, 1.0, 50),
])
def test_prefix_rule(seconds_per_query, total, budget, expected):
    assert prefix_for(seconds_per_query, total, budget) == expected


def test_locate_py_writes_simplex_and_coordinates_that_rebuild_each_query(tmp_path):
    rng = np.random.default_rng(5)
    points = rng.random((50, 2))
    tri = Delaunay(points)
    queries = np.vstack([rng.random((20, 2)) * 0.5 + 0.25, [[5.0, 5.0]]])
    files = {}
    for name, data, fmt in (("p", points, "%.17g"), ("s", tri.simplices + 1, "%d"),
                            ("q", queries, "%.17g")):
        files[name] = tmp_path / f"{name}.txt"
        np.savetxt(files[name], data, fmt=fmt)
    out = tmp_path / "out.csv"
    subprocess.run([sys.executable, str(BENCH / "locate_py"), str(files["p"]), str(files["s"]),
                    str(files["q"]), "-o", str(out)], check=True)
    result = np.loadtxt(out, delimiter=",")
    assert result.shape == (21, 4)
    assert np.isnan(result[-1]).all(), "a query outside the hull gets NaN"
    simplex = result[:-1, 0].astype(int) - 1
    coords = result[:-1, 1:]
    assert np.allclose(coords.sum(axis=1), 1.0)
    rebuilt = np.einsum("ij,ijk->ik", coords, points[tri.simplices[simplex]])
    assert np.allclose(rebuilt, queries[:-1])


def test_locate_py_refuses_a_mesh_that_is_not_scipys(tmp_path):
    points = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    for name, data in (("p", points), ("s", [[1, 2, 3], [2, 4, 3]]), ("q", [[0.2, 0.2]])):
        np.savetxt(tmp_path / f"{name}.txt", data)
    run = subprocess.run([sys.executable, str(BENCH / "locate_py"), str(tmp_path / "p.txt"),
                          str(tmp_path / "s.txt"), str(tmp_path / "q.txt"), "-o",
                          str(tmp_path / "o.csv")], capture_output=True, text=True)
    assert run.returncode != 0
    assert "s.txt" in run.stderr
    assert not (tmp_path / "o.csv").exists()


def faces_crossed(tri, a, b):
    """Steps from simplex a to simplex b across shared faces (breadth first)."""
    seen, frontier = {a: 0}, deque([a])
    while frontier:
        s = frontier.popleft()
        if s == b:
            return seen[s]
        for t in tri.neighbors[s]:
            if t >= 0 and t not in seen:
                seen[t] = seen[s] + 1
                frontier.append(t)
    raise AssertionError(f"simplex {b} is not reachable from {a}")


@pytest.mark.parametrize("dim,vertices", [(2, 3000), (3, 1500)])
def test_particles_cross_about_one_face_a_step_and_stay_in_the_box(dim, vertices):
    points = np.random.default_rng(8).random((vertices, dim))
    tri = Delaunay(points)
    paths = particle_paths(points, len(tri.simplices), particles=200, steps=30, seed=4)
    assert paths.shape == (30, 200, dim)
    assert np.array_equal(paths, particle_paths(points, len(tri.simplices), 200, 30, seed=4))
    low, high = points.min(axis=0), points.max(axis=0)
    margin = MARGIN * (high - low)
    assert np.all(paths >= low + margin) and np.all(paths <= high - margin)
    step = np.linalg.norm(np.diff(paths, axis=0), axis=2)
    length = step_length(points, len(tri.simplices))
    assert np.all(step <= length * (1 + 1e-12)), "a reflection never lengthens a step"
    assert np.mean(np.isclose(step, length)) > 0.9, "most steps are whole"
    simplex = np.array([tri.find_simplex(p) for p in paths])
    assert np.mean(simplex >= 0) > 0.99, "the margin keeps the particles in the hull"
    crossed = [faces_crossed(tri, simplex[k, i], simplex[k + 1, i])
               for k in range(len(paths) - 1) for i in range(0, 200, 4)
               if simplex[k, i] >= 0 and simplex[k + 1, i] >= 0]
    assert 0.7 < np.mean(crossed) < 1.4
    assert 0.5 < np.mean(np.array(crossed) > 0) < 0.85, "most steps, not all, leave their simplex"


def test_trapezoid_map_coordinates_rebuild_each_query_and_are_nan_outside():
    rng = np.random.default_rng(11)
    points = rng.random((400, 2))
    tri = Delaunay(points)
    peer = TrapezoidMapCoords(None, SimpleNamespace(points=points, simplices=tri.simplices))
    queries = np.vstack([0.25 + 0.5 * rng.random((300, 2)), [[3.0, 3.0]]])
    simplex, coords = peer.locate(queries)
    assert np.array_equal(simplex, tri.find_simplex(queries))
    assert simplex[-1] == -1 and np.isnan(coords[-1]).all()
    inside = coords[:-1]
    assert np.all(inside >= -1e-12)
    assert np.allclose(inside.sum(axis=1), 1.0)
    rebuilt = np.einsum("ij,ijk->ik", inside, points[tri.simplices[simplex[:-1]]])
    assert np.allclose(rebuilt, queries[:-1], atol=1e-13)


def bench_build():
    return Path(os.environ["HALBRIN_BENCH_BUILD"])


needs_build = pytest.mark.skipif("HALBRIN_BENCH_BUILD" not in os.environ,
                                 reason="needs a benchmark build (HALBRIN_BENCH_BUILD)")


@needs_build
def test_every_method_agrees_with_scipy_on_small_workloads():
    run = subprocess.run([sys.executable, str(BENCH / "compare"), "--smoke", "--build",
                          str(bench_build())], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    for row in ("scipy find_simplex", "CGAL Delaunay hierarchy locate", "scipy cKDTree.query",
                "halbrin defaults, find simplex, 1 thread", "preparation for the exact search"):
        assert row in run.stdout


@needs_build
def test_particle_peer_refuses_positions_that_are_not_whole_steps(tmp_path):
    peer = bench_build() / "bench" / "peer_locate"
    if not peer.exists():
        pytest.skip("no peer_locate in the build")
    write_matrix(tmp_path / "points.bin", np.random.default_rng(2).random((2, 50)))
    write_matrix(tmp_path / "paths.bin", np.full((2, 25), 0.5))  # 2.5 steps of 10
    run = subprocess.run([str(peer), "cgal-particles", str(tmp_path / "points.bin"),
                          str(tmp_path / "paths.bin"), "--particles", "10"], capture_output=True, text=True)
    assert run.returncode == 2
    assert "paths.bin: 25 positions are not two or more steps of 10 particles" in run.stderr


@needs_build
def test_prepared_mesh_benchmarks_agree_with_scipy_on_small_workloads():
    if not (bench_build() / "python" / "halbrin").is_dir():
        pytest.skip("no Python package in the build")
    run = subprocess.run([sys.executable, str(BENCH / "prepared"), "--smoke", "--build",
                          str(bench_build())], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    for row in ("small batches on a prepared mesh", "particles: 1000 a call", "CGAL, previous face as hint",
                "preparation: halbrin.Mesh", "peak memory of one call", "targets"):
        assert row in run.stdout


@needs_build
def test_dask_benchmark_answers_as_the_eager_call_on_every_scheduler():
    if not (bench_build() / "python" / "halbrin").is_dir():
        pytest.skip("no Python package in the build")
    run = subprocess.run([sys.executable, str(BENCH / "dask"), "--smoke", "--build", str(bench_build())],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    for row in ("eager halbrin.locate, jobs=1", "| threads ", "| processes ", "| cluster ",
                "| on the workers ", "| cluster, tuned ", "| on the workers, tuned ", "targets"):
        assert row in run.stdout
