"""halbrin.Mesh: a mesh prepared once answers as the functions do, whatever
the hint, the threads or the batch; it is shared by threads and pickles."""

import pickle
import threading

import numpy as np
import pytest

import halbrin


def square_grid(n, seed):
    rng = np.random.default_rng(seed)
    x, y = np.meshgrid(np.arange(n + 1.0), np.arange(n + 1.0))
    points = np.column_stack([x.ravel(), y.ravel()]) + rng.uniform(-0.3, 0.3, ((n + 1) ** 2, 2))
    rows = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            rows += [[a, a + 1, a + n + 2], [a, a + n + 2, a + n + 1]]
    return points, np.array(rows)


@pytest.fixture(scope="module")
def grid():
    points, simplices = square_grid(30, 1)
    queries = np.random.default_rng(2).uniform(-1, 31, (5000, 2))
    return points, simplices, queries


def test_a_kept_mesh_answers_as_the_functions(grid):
    points, simplices, queries = grid
    mesh = halbrin.Mesh(points, simplices)
    s, b = mesh.locate(queries)
    want_s, want_b = halbrin.locate(points, simplices, queries)
    np.testing.assert_array_equal(s, want_s)
    assert (b.view(np.uint64) == want_b.view(np.uint64)).all()
    np.testing.assert_array_equal(mesh.find_simplex(queries), halbrin.find_simplex(points, simplices, queries))
    v, d = mesh.nearest_vertex(queries)
    want_v, want_d = halbrin.nearest_vertex(points, simplices, queries)
    np.testing.assert_array_equal(v, want_v)
    np.testing.assert_array_equal(d, want_d)
    f = 1 + 2 * points[:, 0] + 3 * points[:, 1]
    np.testing.assert_array_equal(mesh.interpolate(f, queries), halbrin.interpolate(points, simplices, f, queries))
    np.testing.assert_array_equal(mesh.interpolate(f, queries, method="nearest"),
                                  halbrin.interpolate(points, simplices, f, queries, method="nearest"))
    # Batches of any shape, and no queries.
    assert mesh.locate(queries[:12].reshape(3, 4, 2))[0].shape == (3, 4)
    assert mesh.find_simplex(np.zeros((0, 2))).shape == (0,)


def test_hints_threads_and_batches_never_change_an_answer(grid):
    points, simplices, queries = grid
    mesh = halbrin.Mesh(points, simplices)
    want = mesh.find_simplex(queries)
    coords = mesh.locate(queries)[1]
    rng = np.random.default_rng(3)
    for hint in (want, np.roll(want, 1), np.full(len(queries), -1), rng.integers(-1, len(simplices), len(queries))):
        np.testing.assert_array_equal(mesh.find_simplex(queries, hint=hint), want)
        simplex, bary = mesh.locate(queries, hint=hint)
        np.testing.assert_array_equal(simplex, want)
        np.testing.assert_array_equal(bary, coords)
    for jobs in (1, 2, 7):
        np.testing.assert_array_equal(mesh.find_simplex(queries, jobs=jobs), want)
    np.testing.assert_array_equal(np.concatenate([mesh.find_simplex(q) for q in np.array_split(queries, 7)]), want)

    results = [None] * 8

    def search(k):
        results[k] = mesh.find_simplex(queries)

    threads = [threading.Thread(target=search, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, want)


@pytest.mark.parametrize("hint, error, match", [
    ([0], ValueError, "hint must have the queries' shape"),
    ([0, 2], halbrin.Error, r"hint\[1\] = 2 is not a simplex index or -1; the mesh has 2 simplices"),
    ([0.5, 1], TypeError, "hint must hold integer simplex indices"),
])
def test_bad_hints_are_said_in_the_callers_terms(hint, error, match):
    mesh = halbrin.Mesh([[0., 0.], [1., 0.], [0., 1.], [1., 1.]], [[0, 1, 3], [0, 3, 2]])
    with pytest.raises(error, match=match):
        mesh.locate([[0.5, 0.25], [0.25, 0.5]], hint=hint)


def test_mesh_mistakes_and_mesh_objects():
    with pytest.raises(halbrin.Error, match=r"Mesh: simplices\[0, 2\] = 3 is not a vertex index"):
        halbrin.Mesh([[0., 0.], [1., 0.], [0., 1.]], [[1, 2, 3]])
    scipy = pytest.importorskip("scipy.spatial")
    tri = scipy.Delaunay(np.random.default_rng(4).random((50, 2)))
    q = np.random.default_rng(5).random((200, 2))
    np.testing.assert_array_equal(halbrin.Mesh(tri).find_simplex(q), halbrin.find_simplex(tri, q))


def test_a_pickled_mesh_answers_the_same_in_another_process(grid):
    points, simplices, queries = grid
    mesh = halbrin.Mesh(points, simplices)
    again = pickle.loads(pickle.dumps(mesh))
    np.testing.assert_array_equal(again.find_simplex(queries), mesh.find_simplex(queries))
    import concurrent.futures
    import multiprocessing
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        got = pool.submit(halbrin.Mesh.find_simplex, mesh, queries).result()
    np.testing.assert_array_equal(got, mesh.find_simplex(queries))
    assert mesh.nbytes > points.nbytes


def test_the_package_shows_its_own_names_only():
    shown = dir(halbrin)
    assert set(halbrin.__all__) <= set(shown)
    assert not {"np", "os", "math", "operator", "threading"} & set(shown)
    assert "Warning" in shown and "__version__" in shown
