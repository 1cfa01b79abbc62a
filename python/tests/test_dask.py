"""halbrin.dask: each chunk of rows is one call of the eager function on that
chunk, on a cluster of worker processes as on the threaded and synchronous
schedulers; the mesh is one node of the graph; errors come back on compute."""
import logging
import os

import dask
import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster

import halbrin
import halbrin.dask

from conftest import WALK_ONLY, make_mesh, run_python

FUNCTIONS = ["locate", "find_simplex", "nearest_vertex"]
SCHEDULERS = ["cluster", "threads", "sync"]


@pytest.fixture(scope="module")
def client():
    """A client of two worker processes that import this halbrin package and
    load this module file."""
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(halbrin.__file__)))
    path = os.pathsep.join(p for p in (package_parent, os.environ.get("PYTHONPATH")) if p)
    module = os.path.abspath(halbrin.module_file())
    # The workers are started (spawned) with the environment of this process.
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("PYTHONPATH", path)
        cluster = LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                               dashboard_address=None, silence_logs=logging.CRITICAL,
                               env={"HALBRIN_MODULE": module})
    with cluster, Client(cluster, set_as_default=False) as c:
        yield c


def compute(scheduler, client, *arrays):
    if scheduler == "cluster":
        return client.compute(list(arrays), sync=True)
    return list(dask.compute(*arrays, scheduler=scheduler))


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def eager_by_chunk(function, points, simplices, queries, rows, **options):
    """The eager function's outputs, called once per chunk of rows, joined."""
    parts, start = [], 0
    for n in rows:
        parts.append(as_tuple(getattr(halbrin, function)(
            points, simplices, queries[start:start + n], **options)))
        start += n
    return [np.concatenate(outputs) for outputs in zip(*parts, strict=True)]


def test_workers_use_this_package(client):
    where = client.run(lambda: (os.path.realpath(halbrin.__file__),
                                os.path.realpath(halbrin.module_file())))
    assert len(where) == 2
    assert set(where.values()) == {(os.path.realpath(halbrin.__file__),
                                    os.path.realpath(halbrin.module_file()))}


# Uneven row chunks with an empty one, and the columns split so that they must
# be joined first.
ROWS = (700, 1, 0, 299, 1000)


@pytest.mark.parametrize("options", [{}, WALK_ONLY, {"complete": True, "order": "input"}],
                         ids=["defaults", "walk-only", "complete-input"])
@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_each_chunk_is_one_eager_call(client, mesh, scheduler, options):
    rows = ROWS[:-1] + (len(mesh.queries) - sum(ROWS[:-1]),)
    queries = da.from_array(mesh.queries, chunks=(rows, (1, mesh.dim - 1)))
    lazy = [as_tuple(getattr(halbrin.dask, f)(mesh.points, mesh.simplices, queries, **options))
            for f in FUNCTIONS]
    for outputs in lazy:
        for out in outputs:
            assert out.chunks[0] == rows
    got = iter(compute(scheduler, client, *[out for outputs in lazy for out in outputs]))
    for function, outputs in zip(FUNCTIONS, lazy, strict=True):
        want = eager_by_chunk(function, mesh.points, mesh.simplices, mesh.queries, rows, **options)
        for out, w in zip(outputs, want, strict=True):
            g = next(got)
            assert type(g) is np.ndarray and g.dtype == out.dtype and g.shape == out.shape
            np.testing.assert_array_equal(g, w, err_msg=function)


@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_chunks_answer_as_one_call_except_at_chunk_starts(client, scheduler):
    # The second query lies on the diagonal that both triangles share. In one
    # call it is tried first in the triangle where the first query was found;
    # at the start of a chunk it is tried first in the mesh's first triangle.
    points = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    simplices = np.array([[0, 1, 3], [0, 3, 2]])
    queries = np.array([[0.25, 0.5], [0.5, 0.5]])
    together = halbrin.dask.find_simplex(points, simplices, da.from_array(queries, chunks=-1),
                                         **WALK_ONLY)
    apart = halbrin.dask.find_simplex(points, simplices, da.from_array(queries, chunks=1),
                                      **WALK_ONLY)
    together, apart = compute(scheduler, client, together, apart)
    np.testing.assert_array_equal(together,
                                  halbrin.find_simplex(points, simplices, queries, **WALK_ONLY))
    np.testing.assert_array_equal(together, [1, 1])
    np.testing.assert_array_equal(apart, [1, 0])


def test_well_shaped_meshes_give_one_calls_answers(client, mesh):
    # On these meshes no query is missed and none lies on a face, so where
    # the chunks start does not matter.
    queries = da.from_array(mesh.queries, chunks=(237, -1))
    simplex, bary = compute("cluster", client,
                            *halbrin.dask.locate(mesh.points, mesh.simplices, queries))
    one_simplex, one_bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries)
    np.testing.assert_array_equal(simplex, one_simplex)
    np.testing.assert_array_equal(bary, one_bary)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_single_chunk_is_one_call(mesh2d, function):
    queries = da.from_array(mesh2d.queries, chunks=-1)
    got = compute("sync", None, *as_tuple(getattr(halbrin.dask, function)(
        mesh2d.points, mesh2d.simplices, queries)))
    want = as_tuple(getattr(halbrin, function)(mesh2d.points, mesh2d.simplices, mesh2d.queries))
    for g, w in zip(got, want, strict=True):
        np.testing.assert_array_equal(g, w)


@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_no_queries(client, mesh3d, scheduler):
    queries = da.zeros((0, 3), chunks=(10, 3))
    lazy = [as_tuple(getattr(halbrin.dask, f)(mesh3d.points, mesh3d.simplices, queries))
            for f in FUNCTIONS]
    simplex, bary, alone, vertex, d2 = compute(scheduler, client, *sum(lazy, ()))
    assert simplex.shape == alone.shape == vertex.shape == d2.shape == (0,)
    assert bary.shape == (0, 4)
    assert [a.dtype for a in (simplex, bary, alone, vertex, d2)] == [np.int64, np.float64,
                                                                    np.int64, np.int64, np.float64]


def test_the_defaults_are_the_eager_functions():
    # Slivers along the boundary, where the walk alone misses queries.
    mesh = make_mesh(2, 300, 3000, seed=20240611)
    queries = da.from_array(mesh.queries, chunks=-1)
    for function in FUNCTIONS:
        got = compute("sync", None, *as_tuple(getattr(halbrin.dask, function)(
            mesh.points, mesh.simplices, queries)))
        want = as_tuple(getattr(halbrin, function)(mesh.points, mesh.simplices, mesh.queries))
        walk = as_tuple(getattr(halbrin, function)(mesh.points, mesh.simplices, mesh.queries,
                                                   **WALK_ONLY))
        for g, w in zip(got, want, strict=True):
            np.testing.assert_array_equal(g, w, err_msg=function)
        # The exact search places queries that the walk alone misses, or
        # this compares nothing (on this Delaunay mesh the walk's vertex is
        # a nearest one already).
        assert function == "nearest_vertex" or any(not np.array_equal(w, k, equal_nan=True) for w, k in zip(want, walk)), function


@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_queries_with_a_zero_z_against_a_2d_mesh(client, mesh2d, scheduler):
    # Points and queries of three columns with z = 0 everywhere, triangles:
    # a 2-D mesh, whose coordinates come three per query, as the simplices'
    # width says (not four, as the queries' width would).
    flat = lambda a: np.column_stack([a, np.zeros(len(a))])  # noqa: E731
    points, queries = flat(mesh2d.points), flat(mesh2d.queries)
    lazy = halbrin.dask.locate(points, mesh2d.simplices, da.from_array(queries, chunks=(500, -1)))
    assert lazy[1].shape == (len(queries), 3)
    simplex, bary = compute(scheduler, client, *lazy)
    want = halbrin.locate(mesh2d.points, mesh2d.simplices, mesh2d.queries)
    assert bary.shape == (len(queries), 3)
    np.testing.assert_array_equal(simplex, eager_by_chunk("locate", points, mesh2d.simplices,
                                                          queries, lazy[0].chunks[0])[0])
    assert (simplex[want[0] >= 0] >= 0).all()
    # Simplices given as a Delayed: the width is known only when computed.
    later = halbrin.dask.locate(points, dask.delayed(mesh2d.simplices), da.from_array(queries, chunks=-1))
    assert np.isnan(later[1].shape[1])
    np.testing.assert_array_equal(compute(scheduler, client, later[1])[0], want[1])


@pytest.mark.parametrize("given", ["arrays", "lists", "delayed", "scattered"])
def test_ways_to_give_the_mesh(client, mesh2d, given):
    points, simplices = mesh2d.points, mesh2d.simplices
    if given == "lists":
        points, simplices = points.tolist(), simplices.tolist()
    elif given == "delayed":
        points, simplices = dask.delayed(points), dask.delayed(simplices)
    elif given == "scattered":  # already on every worker
        points = client.scatter(points, broadcast=True)
        simplices = client.scatter(simplices, broadcast=True)
    rows = (500, 500, 1000)
    queries = da.from_array(mesh2d.queries, chunks=(rows, -1))
    got = compute("cluster", client, *halbrin.dask.locate(points, simplices, queries))
    want = eager_by_chunk("locate", mesh2d.points, mesh2d.simplices, mesh2d.queries, rows)
    for g, w in zip(got, want, strict=True):
        np.testing.assert_array_equal(g, w)


# What a chunk's call refuses comes back from compute with the eager
# function's exception and message.
BAD_CALLS = [
    ("queries of another dimension", {"dim": 3}, halbrin.Error,
     "queries have 3 coordinates, but the points have 2"),
    ("a missing vertex", {"simplices": [[0, 1, 99]]}, halbrin.Error,
     r"simplices\[0, 2\] = 99 is not a vertex index"),
    ("an unknown order", {"order": "sideways"}, ValueError, "order must be"),
]


@pytest.mark.parametrize("scheduler", SCHEDULERS)
@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("case, bad, error, message", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_input_raises_on_compute(client, function, scheduler, case, bad, error, message):
    points = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]
    simplices = bad.get("simplices", [[0, 1, 2]])
    queries = da.full((5, bad.get("dim", 2)), 0.2, chunks=(2, -1))
    options = {"order": bad["order"]} if "order" in bad else {}
    lazy = as_tuple(getattr(halbrin.dask, function)(points, simplices, queries, **options))
    with pytest.raises(error, match=message):
        compute(scheduler, client, *lazy)


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("queries, options, error, message", [
    (np.zeros((4, 2)), {}, TypeError, "queries must be a Dask array, got ndarray"),
    (da.zeros(4, chunks=2), {}, ValueError, r"2-D Dask array .* shape \(4,\)"),
    (da.zeros((2, 2, 2), chunks=1), {}, ValueError, r"shape \(2, 2, 2\)"),
    (da.zeros((4, 2), chunks=2), {"ordre": "spatial"}, TypeError, "ordre"),
], ids=["numpy queries", "1-D", "3-D", "unknown keyword"])
def test_refused_at_once(function, queries, options, error, message):
    with pytest.raises(error, match=rf"halbrin\.dask\.{function}: .*{message}"):
        getattr(halbrin.dask, function)([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]], [[0, 1, 2]],
                                        queries, **options)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_one_preparation_for_every_chunk_and_one_module_call_per_chunk_of_the_walk(
        mesh2d, function, module_calls, monkeypatch):
    made = []

    class Counted(halbrin.Mesh):
        def __init__(self, *args):
            made.append(1)
            super().__init__(*args)

    monkeypatch.setattr(halbrin, "Mesh", Counted)
    monkeypatch.setattr(halbrin.dask, "_prepared", type(halbrin.dask._prepared)())
    queries = da.from_array(mesh2d.queries, chunks=(300, -1))  # 7 chunks
    exact = compute("sync", None, *as_tuple(getattr(halbrin.dask, function)(
        mesh2d.points, mesh2d.simplices, queries)))
    assert len(made) == 1 and module_calls() == 0
    compute("sync", None, *as_tuple(getattr(halbrin.dask, function)(
        mesh2d.points, mesh2d.simplices, queries, complete=False)))
    assert module_calls() == 7
    for got, want in zip(exact, as_tuple(getattr(halbrin, function)(mesh2d.points, mesh2d.simplices,
                                                                      mesh2d.queries))):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_the_mesh_is_one_node_of_the_graph(mesh2d, function):
    queries = da.from_array(mesh2d.queries, chunks=(300, -1))  # 7 chunks
    lazy = as_tuple(getattr(halbrin.dask, function)(mesh2d.points, mesh2d.simplices, queries))
    graph = dict(dask.optimize(*lazy)[0].__dask_graph__())
    for array in (mesh2d.points, mesh2d.simplices):
        holders = [key for key, value in graph.items() if value is array]
        assert len(holders) == 1
        users = [key for key in graph if holders[0] in dask.core.get_dependencies(graph, key)]
        assert len(users) == 7


def test_the_cluster_sends_the_mesh_once_to_each_worker(client, mesh2d):
    queries = da.from_array(mesh2d.queries, chunks=(50, -1))  # 40 chunks
    lazy = halbrin.dask.locate(mesh2d.points, mesh2d.simplices, queries)
    mesh_keys = {key for key in lazy[0].__dask_graph__()
                 if isinstance(key, str) and key.startswith(("halbrin-points-",
                                                             "halbrin-simplices-"))}
    assert len(mesh_keys) == 2
    before = client.run(lambda dask_worker: len(dask_worker.transfer_incoming_log))
    compute("cluster", client, *lazy)

    def received(dask_worker):
        transfers = list(dask_worker.transfer_incoming_log)[before[dask_worker.address]:]
        return [key for transfer in transfers for key in transfer["keys"] if key in mesh_keys]

    # One worker made the mesh's two nodes; the other fetched each once if it
    # ran any chunk (which the scheduler decides), and never again.
    fetched = [key for keys in client.run(received).values() for key in keys]
    assert sorted(fetched) in ([], sorted(mesh_keys))


def count_preparations(dask_worker):
    """Counts, in this worker, the halbrin.Mesh made from here on."""
    made = []

    class Counted(halbrin.Mesh):
        def __init__(self, *args):
            made.append(1)
            super().__init__(*args)

    dask_worker.halbrin_preparations = (halbrin.Mesh, made)
    halbrin.Mesh = Counted


def stop_counting_preparations(dask_worker):
    halbrin.Mesh, made = dask_worker.halbrin_preparations
    return len(made)


def test_a_worker_prepares_a_mesh_once_for_every_compute(client):
    # A mesh of its own, which no other test has given these workers.
    mesh = make_mesh(2, 200, 400, seed=31)
    queries = da.from_array(mesh.queries, chunks=(20, -1))  # 20 chunks
    client.run(count_preparations)
    try:
        for _ in range(3):  # each compute sends the mesh anew, as new arrays
            got = compute("cluster", client, *halbrin.dask.locate(mesh.points, mesh.simplices, queries))
    finally:
        made = client.run(stop_counting_preparations)
    assert all(n <= 1 for n in made.values()), made
    np.testing.assert_array_equal(got[0], halbrin.locate(mesh.points, mesh.simplices, mesh.queries)[0])


def test_halbrin_alone_does_not_import_dask():
    done = run_python(
        "import sys\n"
        "import halbrin\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))\n"
        "sys.modules['dask'] = None  # as if Dask were not installed\n"
        "try:\n"
        "    import halbrin.dask\n"
        "except ImportError as e:\n"
        "    print(e)\n")
    assert done.returncode == 0, done.stderr
    listed, refused = done.stdout.splitlines()
    assert listed == "[]"
    assert refused.startswith("halbrin.dask needs Dask with dask.array"), refused


@pytest.mark.parametrize("value_shape", [(), (3,)], ids=["one field", "three fields"])
@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_interpolate_is_one_eager_call_per_chunk(client, mesh, scheduler, value_shape):
    rng = np.random.default_rng(11)
    values = rng.standard_normal((len(mesh.points),) + value_shape)
    rows = ROWS[:-1] + (len(mesh.queries) - sum(ROWS[:-1]),)
    queries = da.from_array(mesh.queries, chunks=(rows, -1))
    options = [{}, {"method": "nearest", "complete": True, "order": "spatial"},
               {"fill_value": -1.0, "complete": True}]
    lazy = [halbrin.dask.interpolate(mesh.points, mesh.simplices, values, queries, **o)
            for o in options]
    for out in lazy:
        assert out.shape == (len(mesh.queries),) + value_shape and out.chunks[0] == rows
    got = compute(scheduler, client, *lazy)
    for g, o in zip(got, options, strict=True):
        parts, start = [], 0
        for n in rows:
            parts.append(halbrin.interpolate(mesh.points, mesh.simplices, values,
                                             mesh.queries[start:start + n], **o))
            start += n
        np.testing.assert_array_equal(g, np.concatenate(parts))


def test_interpolate_with_a_delayed_mesh_and_a_meshio_mesh(client, mesh2d):
    import meshio
    queries = da.from_array(mesh2d.queries, chunks=(500, -1))
    values = mesh2d.points @ [1.0, -2.0]
    want = halbrin.interpolate(mesh2d.points, mesh2d.simplices, values, mesh2d.queries)
    lazy = halbrin.dask.interpolate(dask.delayed(mesh2d.points), dask.delayed(mesh2d.simplices),
                                    values, queries)
    m = meshio.Mesh(mesh2d.points, [("triangle", mesh2d.simplices)], point_data={"f": values})
    for got in compute("cluster", client, lazy, halbrin.dask.interpolate(m, "f", queries)):
        np.testing.assert_array_equal(got, want)
    # Rows counted when the chunks run, with a Delayed mesh.
    late = halbrin.dask.interpolate(dask.delayed(mesh2d.points), mesh2d.simplices, values[:-1],
                                    queries)
    with pytest.raises(halbrin.Error, match="values have .* rows, but the mesh has"):
        compute("sync", None, late)


@pytest.mark.parametrize("values, options, error, message", [
    (np.zeros(4), {}, halbrin.Error, "values have 4 rows, but the mesh has 3 points"),
    (dask.delayed(np.zeros(3)), {}, TypeError, "values must be an array, not a Delayed"),
    (np.zeros(3), {"method": "cubic"}, ValueError, "method must be 'linear' or 'nearest'"),
    (np.zeros(3), {"ordre": "spatial"}, TypeError, "unexpected keyword argument 'ordre'"),
], ids=["rows", "delayed values", "method", "unknown keyword"])
def test_interpolate_refused_at_once(values, options, error, message):
    queries = da.zeros((4, 2), chunks=2)
    with pytest.raises(error, match=rf"halbrin\.dask\.interpolate: .*{message}"):
        halbrin.dask.interpolate([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]], [[0, 1, 2]], values,
                                 queries, **options)
