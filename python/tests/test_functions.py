"""locate, find_simplex and nearest_vertex in scipy's conventions: against
scipy's Delaunay.find_simplex on 2-D and 3-D meshes, memory layouts, batch
shapes, bad inputs and the edges of the search."""
import numpy as np
import pytest
from scipy.spatial import cKDTree

import halbrin

from conftest import WALK_ONLY, make_mesh

FUNCTIONS = [halbrin.locate, halbrin.find_simplex, halbrin.nearest_vertex]


def test_locate_matches_scipy(mesh):
    simplex, bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries)
    want_simplex, want_bary = mesh.scipy_locate()
    inside = mesh.strictly_inside()
    outside = mesh.clearly_outside()
    assert inside.sum() > len(mesh.queries) // 2 and outside.sum() > 50  # both kinds present

    assert simplex.dtype == np.int64 and bary.dtype == np.float64
    assert bary.shape == (len(mesh.queries), mesh.dim + 1)
    np.testing.assert_array_equal(simplex[inside], want_simplex[inside])
    np.testing.assert_allclose(bary[inside], want_bary[inside], rtol=0, atol=1e-12)
    assert (simplex[outside] == -1).all()
    assert np.isnan(bary[simplex == -1]).all()

    # Whatever was found, near faces too, is a simplex that holds the query.
    found = simplex >= 0
    assert found[((mesh.queries >= 0) & (mesh.queries <= 1)).all(axis=1)].all()
    corners = mesh.points[mesh.simplices[simplex[found]]]
    np.testing.assert_allclose(np.einsum("ij,ijk->ik", bary[found], corners),
                               mesh.queries[found], rtol=0, atol=1e-12)
    np.testing.assert_allclose(bary[found].sum(axis=1), 1.0, rtol=0, atol=1e-12)
    assert bary[found].min() >= -(mesh.dim + 1) * np.sqrt(np.finfo(float).eps)


@pytest.mark.parametrize("dim", [2, 3])
def test_slivers_by_the_boundary_can_be_missed(dim):
    # Only the corners on the boundary: long thin simplices along it, whose
    # queries can lie beyond the simplices around the nearest vertex and its
    # neighbours. A query is then missed, never put in a wrong simplex.
    # The defaults find them all.
    mesh = make_mesh(dim, 300, 3000, seed=20240611)
    simplex, bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries, **WALK_ONLY)
    want, want_bary = mesh.scipy_locate()
    found = simplex >= 0
    missed = (want >= 0) & ~found
    assert 0 < missed.sum() < 0.01 * len(mesh.queries)
    assert np.isnan(bary[missed]).all()
    inside = mesh.strictly_inside() & found
    np.testing.assert_array_equal(simplex[inside], want[inside])
    np.testing.assert_allclose(bary[inside], want_bary[inside], rtol=0, atol=1e-12)
    default = halbrin.find_simplex(mesh.points, mesh.simplices, mesh.queries)
    assert type(default) is np.ndarray
    assert (default[want >= 0] >= 0).all()
    np.testing.assert_array_equal(default[mesh.strictly_inside()], want[mesh.strictly_inside()])


def test_find_simplex_is_locates_simplex(mesh):
    simplex = halbrin.find_simplex(mesh.points, mesh.simplices, mesh.queries)
    np.testing.assert_array_equal(
        simplex, halbrin.locate(mesh.points, mesh.simplices, mesh.queries)[0])
    inside = mesh.strictly_inside()
    np.testing.assert_array_equal(simplex[inside], mesh.tri.find_simplex(mesh.queries)[inside])


def test_nearest_vertex_matches_brute_force(mesh):
    vertex, d2 = halbrin.nearest_vertex(mesh.points, mesh.simplices, mesh.queries)
    # On a Delaunay triangulation the walk reaches the nearest vertex of all
    # (up to ties, which leave the distance the same).
    distance, _ = cKDTree(mesh.points).query(mesh.queries)
    assert vertex.dtype == np.int64 and d2.dtype == np.float64
    np.testing.assert_allclose(d2, distance**2, rtol=1e-12)
    np.testing.assert_array_equal(d2, ((mesh.queries - mesh.points[vertex])**2).sum(axis=1))


def test_spatial_order_answers_in_input_order(mesh):
    # The queries shuffled, so that the module sees a different order from
    # each side; every answer must still belong to its own query.
    shuffle = np.random.default_rng(5).permutation(len(mesh.queries))
    queries = mesh.queries[shuffle]
    inside = mesh.strictly_inside()[shuffle]
    simplex, bary = halbrin.locate(mesh.points, mesh.simplices, queries, **WALK_ONLY)
    got, got_bary = halbrin.locate(mesh.points, mesh.simplices, queries, order="spatial",
                                   complete=False)
    found = (simplex >= 0) & (got >= 0) & inside
    assert found.sum() > len(queries) // 2
    np.testing.assert_array_equal(got[found], simplex[found])
    np.testing.assert_array_equal(got_bary[found], bary[found])
    assert np.isnan(got_bary[got == -1]).all()
    np.testing.assert_array_equal(
        halbrin.find_simplex(mesh.points, mesh.simplices, queries, order="spatial",
                             complete=False), got)
    # The walk reaches the nearest vertex of a Delaunay mesh in any order.
    vertex, d2 = halbrin.nearest_vertex(mesh.points, mesh.simplices, queries, order="spatial",
                                        complete=False)
    np.testing.assert_array_equal(
        d2, halbrin.nearest_vertex(mesh.points, mesh.simplices, queries, **WALK_ONLY)[1])
    np.testing.assert_array_equal(d2, ((queries - mesh.points[vertex])**2).sum(axis=1))


def test_spatial_order_keeps_batch_shape_and_completes(mesh2d):
    queries = mesh2d.queries[:60].reshape(3, 4, 5, 2)
    simplex, bary = halbrin.locate(mesh2d.points, mesh2d.simplices, queries, order="spatial")
    want, want_bary = halbrin.locate(mesh2d.points, mesh2d.simplices, queries, **WALK_ONLY)
    assert simplex.shape == (3, 4, 5) and bary.shape == (3, 4, 5, 3)
    inside = mesh2d.strictly_inside()[:60].reshape(3, 4, 5)
    np.testing.assert_array_equal(simplex[inside], want[inside])
    # Two triangles far apart: only the exact search finds the queries in
    # the second, whatever the order.
    points = [[0, 0], [1, 0], [0, 1], [-100, -100], [100, -100], [0, 100]]
    far = [[50, -50], [0.2, 0.2], [-50, -90], [0.1, 0.3]]
    got = halbrin.find_simplex(points, [[0, 1, 2], [3, 4, 5]], far, complete=True,
                               order="spatial")
    assert got.tolist() == [1, 0, 1, 0] and got.completed == 4


@pytest.mark.parametrize("order", ["Spatial", "", None, 1])
@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_bad_order(function, order):
    with pytest.raises(ValueError, match=f"^{function.__name__}: order must be 'input' or "
                                         "'spatial', got "):
        function(SQUARE, TRIANGLES, QUERIES, order=order)


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_one_module_call_per_call(mesh2d, function, module_calls):
    function(mesh2d.points, mesh2d.simplices, mesh2d.queries)
    assert module_calls() == 1


def _layouts(a):
    """The same values in several memory layouts and types."""
    wide = np.zeros((a.shape[0], 2 * a.shape[1]), dtype=a.dtype)
    wide[:, ::2] = a
    return {
        "C": np.ascontiguousarray(a),
        "Fortran": np.asfortranarray(a),
        "strided": wide[:, ::2],
        "reversed": np.ascontiguousarray(a[::-1])[::-1],
        "list": a.tolist(),
    }


@pytest.mark.parametrize("layout", ["C", "Fortran", "strided", "reversed", "list"])
@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_memory_layout_does_not_change_answers(mesh2d, function, layout):
    points, simplices, queries = mesh2d.points, mesh2d.simplices, mesh2d.queries[:300]
    want = function(points, simplices, queries)
    got = function(_layouts(points)[layout], _layouts(simplices)[layout],
                   _layouts(queries)[layout])
    if not isinstance(want, tuple):
        got, want = (got,), (want,)
    for g, w in zip(got, want, strict=True):
        np.testing.assert_array_equal(g, w)


def test_inputs_are_left_unchanged(mesh2d):
    points, simplices, queries = (a.copy() for a in (mesh2d.points, mesh2d.simplices,
                                                      mesh2d.queries))
    for function in FUNCTIONS:
        function(points, simplices, queries)
    np.testing.assert_array_equal(points, mesh2d.points)
    np.testing.assert_array_equal(simplices, mesh2d.simplices)
    np.testing.assert_array_equal(queries, mesh2d.queries)


def test_integer_points_and_simplex_types():
    points = np.array([[0, 0], [4, 0], [0, 4], [4, 4]])
    queries = [[1, 2], [3, 2]]
    for dtype in (np.int32, np.uint16, np.int64):
        simplex, bary = halbrin.locate(points, np.array([[0, 1, 3], [0, 3, 2]], dtype), queries)
        np.testing.assert_array_equal(simplex, [1, 0])
        np.testing.assert_allclose(bary, [[0.5, 0.25, 0.25], [0.25, 0.25, 0.5]], atol=1e-15)


@pytest.mark.parametrize("batch", [(), (7,), (3, 4), (2, 0, 5)])
def test_query_batch_shapes(mesh3d, batch):
    count = int(np.prod(batch))
    queries = mesh3d.queries[:count].reshape(batch + (3,))
    flat_simplex, flat_bary = halbrin.locate(mesh3d.points, mesh3d.simplices, mesh3d.queries[:count])
    simplex, bary = halbrin.locate(mesh3d.points, mesh3d.simplices, queries)
    assert simplex.shape == batch and bary.shape == batch + (4,)
    np.testing.assert_array_equal(simplex.ravel(), flat_simplex)
    np.testing.assert_array_equal(bary.reshape(-1, 4), flat_bary)
    assert halbrin.find_simplex(mesh3d.points, mesh3d.simplices, queries).shape == batch
    vertex, d2 = halbrin.nearest_vertex(mesh3d.points, mesh3d.simplices, queries)
    assert vertex.shape == batch and d2.shape == batch


SQUARE = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
TRIANGLES = np.array([[0, 1, 3], [0, 3, 2]])
QUERIES = np.array([[0.75, 0.25], [0.25, 0.5]])


@pytest.mark.parametrize("points, simplices, queries, error, message", [
    (SQUARE.astype(complex), TRIANGLES, QUERIES, TypeError, "points must hold real numbers"),
    (SQUARE, TRIANGLES, QUERIES.astype(str), TypeError, "queries must hold real numbers"),
    (SQUARE, TRIANGLES.astype(float), QUERIES, TypeError, "simplices must hold integer"),
    (SQUARE, [[0, 1, 3], [0, 3]], QUERIES, TypeError, "simplices is not a rectangular array"),
    (SQUARE, TRIANGLES, [[0.5, 0.5], [0.5]], TypeError, "queries is not a rectangular array"),
    (SQUARE[None], TRIANGLES, QUERIES, ValueError, r"points must be a 2-D array .* \(1, 4, 2\)"),
    (SQUARE[0], TRIANGLES, QUERIES, ValueError, r"points must be a 2-D array .* \(2,\)"),
    (SQUARE, TRIANGLES[0], QUERIES, ValueError, r"simplices must be a 2-D array .* \(3,\)"),
    (SQUARE, TRIANGLES, 0.5, ValueError, "queries must be an array of shape"),
    (SQUARE, TRIANGLES, [[0.5, 0.5, 0.5]], halbrin.Error,
     r"queries have 3 coordinates, but the points have 2: each query needs one coordinate per "
     r"dimension of the mesh$"),
    (SQUARE, TRIANGLES[:, :2], QUERIES, halbrin.Error,
     r"simplices have 2 vertices per row, but the points are 2-D: each triangle of a 2-D mesh has 3$"),
    (SQUARE, [[0, 1, 3], [0, 4, 2]], QUERIES, halbrin.Error,
     r"simplices\[1, 1\] = 4 is not a vertex index; the mesh has 4 points, 0 to 3$"),
    (SQUARE, [[0, 1, 3], [0, 3, -1]], QUERIES, halbrin.Error, r"simplices\[1, 2\] = -1 is not"),
    (np.zeros((0, 2)), TRIANGLES, QUERIES, halbrin.Error, "the mesh has no points$"),
], ids=["complex points", "str queries", "float simplices", "ragged simplices",
        "ragged queries", "3-D points", "1-D points",
        "1-D simplices", "scalar queries", "query dimension", "simplex width",
        "vertex too large", "vertex negative", "no points"])
@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_bad_inputs(function, points, simplices, queries, error, message):
    with pytest.raises(error, match=message) as caught:
        function(points, simplices, queries)
    assert str(caught.value).startswith(function.__name__ + ": ")


# The mistakes the functions find before the module is called, each with its
# message in 0-based terms; the module is never called.
@pytest.mark.parametrize("points, simplices, queries, message", [
    (SQUARE, TRIANGLES + 1, QUERIES,
     r"simplices\[0, 2\] = 4 is not a vertex index; the mesh has 4 points, 0 to 3; simplices look "
     r"1-based \(they run from 1 to 4\): subtract 1$"),
    (SQUARE, [[0, 1, 2, 3]], QUERIES,
     r"simplices have 4 vertices per row, but the points are 2-D: each triangle of a 2-D mesh has 3$"),
    (np.c_[SQUARE, [0, 0, 0, 1]], TRIANGLES, [[0.5, 0.5, 0.5]],
     r"simplices have 3 vertices per row, but the points are 3-D: each tetrahedron of a 3-D mesh has 4$"),
    (SQUARE, TRIANGLES, np.zeros((2, 2, 4)),
     r"queries have 4 coordinates, but the points have 2: each query needs one coordinate"),
    (np.r_[SQUARE[:3], [[np.nan, 1.0]]], TRIANGLES, QUERIES,
     r"points\[3\] has the coordinate nan, and simplices\[0\] names it: the vertices of a simplex need "
     r"finite coordinates$"),
    (np.r_[SQUARE[:3], [[1.0, -np.inf]]], [[0, 3, 2], [0, 1, 3]], QUERIES,
     r"points\[3\] has the coordinate -inf, and simplices\[0\] names it"),
    (SQUARE, np.zeros((0, 3), dtype=int), QUERIES, r"simplices is empty, so none of the 2 queries can be found$"),
], ids=["1-based simplices", "tetrahedra over 2-D points", "triangles over 3-D points", "query width",
        "NaN vertex", "infinite vertex", "no simplices"])
@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_mistakes_are_named_before_the_module_is_called(function, points, simplices, queries, message,
                                                        module_calls):
    with pytest.raises(halbrin.Error, match=f"^{function.__name__}: {message}"):
        function(points, simplices, queries)
    assert module_calls() == 0


def test_what_is_not_checked_gets_the_modules_own_words():
    # The module's message through call, which checks nothing.
    with pytest.raises(halbrin.Error, match=r"^X and XI must be in the same dimension\.$"):
        halbrin.call(SQUARE.T, TRIANGLES + 1, [[0.5], [0.5], [0.5]], 2)
    # A point that no simplex names may be NaN: the search never reaches it.
    points = np.r_[SQUARE, [[np.nan, np.nan]]]
    np.testing.assert_array_equal(halbrin.find_simplex(points, TRIANGLES, QUERIES), [0, 1])


def test_a_zero_third_column_makes_a_2d_mesh(mesh2d):
    flat = np.c_[mesh2d.points, np.zeros(len(mesh2d.points))]
    flat_queries = np.c_[mesh2d.queries, np.zeros(len(mesh2d.queries))]
    want = halbrin.locate(mesh2d.points, mesh2d.simplices, mesh2d.queries)
    for points, queries in [(flat, flat_queries), (flat, mesh2d.queries), (mesh2d.points, flat_queries)]:
        got = halbrin.locate(points, mesh2d.simplices, queries)
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])


def test_a_delaunay_object_is_the_mesh(mesh):
    for function in FUNCTIONS:
        got = function(mesh.tri, mesh.queries)
        want = function(mesh.points, mesh.simplices, mesh.queries)
        if not isinstance(want, tuple):
            got, want = (got,), (want,)
        for g, w in zip(got, want, strict=True):
            np.testing.assert_array_equal(g, w)


def test_a_meshio_mesh_is_the_mesh(mesh2d, mesh3d):
    meshio = pytest.importorskip("meshio")
    # meshio keeps three coordinates, z = 0 for a 2-D mesh; lines beside the
    # triangles, and triangles beside the tetrahedra, are left out.
    points = np.c_[mesh2d.points, np.zeros(len(mesh2d.points))]
    flat = meshio.Mesh(points, [("line", mesh2d.simplices[:, :2]), ("triangle", mesh2d.simplices)])
    solid = meshio.Mesh(mesh3d.points, [("triangle", mesh3d.simplices[:, :3]), ("tetra", mesh3d.simplices)])
    for m, source in [(flat, mesh2d), (solid, mesh3d)]:
        for function in FUNCTIONS:
            got = function(m, source.queries)
            want = function(source.points, source.simplices, source.queries)
            if not isinstance(want, tuple):
                got, want = (got,), (want,)
            for g, w in zip(got, want, strict=True):
                np.testing.assert_array_equal(g, w)
    # Second-order triangles through their corners: the mid-edge nodes are
    # points that no simplex names.
    order2 = np.c_[mesh2d.simplices, mesh2d.simplices]  # stand-ins for the mid-edge nodes
    np.testing.assert_array_equal(
        halbrin.find_simplex(meshio.Mesh(points, [("triangle6", order2)]), mesh2d.queries),
        halbrin.find_simplex(mesh2d.points, mesh2d.simplices, mesh2d.queries))
    with pytest.raises(halbrin.Error, match=r"^locate: the meshio.Mesh has no triangle or tetra cells "
                                            r"\(its cells: line\)$"):
        halbrin.locate(meshio.Mesh(points, [("line", mesh2d.simplices[:, :2])]), mesh2d.queries)


def test_two_arguments_need_a_mesh_object():
    with pytest.raises(TypeError, match=r"^find_simplex: with two arguments the first must be a mesh "):
        halbrin.find_simplex(SQUARE, QUERIES)


@pytest.mark.parametrize("complete", [False, True])
@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_transposed_queries_in_spatial_order_raise_error(mesh2d, function, complete):
    # 1000 2-D queries transposed: two queries of 1000 coordinates. The spatial
    # order runs before the module's check of the dimension, and once
    # overflowed a fixed array of 64 axes there, killing the process. The
    # functions name the mistake first; the search itself gets the module's
    # message.
    q = mesh2d.queries[:1000]
    with pytest.raises(halbrin.Error, match=f"^{function.__name__}: "):
        function(mesh2d.points, mesh2d.simplices, q.T, order="spatial", complete=complete)
    columns = np.asfortranarray
    _, _, completed, error, _ = halbrin._module().search(
        columns(mesh2d.points.T), columns(mesh2d.simplices + 1.0), columns(q), "locate", True,
        "spatial", complete)
    assert error == "X and XI must be in the same dimension." and completed is None


def test_no_simplices_and_no_queries():
    empty = np.zeros((0, 3), dtype=np.int64)
    none = np.zeros((0, 2))
    simplex, bary = halbrin.locate(SQUARE, empty, none)
    assert simplex.shape == (0,) and bary.shape == (0, 3)
    assert halbrin.find_simplex(SQUARE, empty, none).shape == (0,)
    vertex, d2 = halbrin.nearest_vertex(SQUARE, empty, none)
    assert vertex.shape == (0,) and d2.shape == (0,)


def test_no_queries():
    none = np.zeros((0, 2))
    simplex, bary = halbrin.locate(SQUARE, TRIANGLES, none)
    assert simplex.shape == (0,) and bary.shape == (0, 3)
    vertex, d2 = halbrin.nearest_vertex(SQUARE, TRIANGLES, none)
    assert vertex.shape == (0,) and d2.shape == (0,)


def test_query_the_local_search_misses():
    # Every walk starts in the first triangle and never leaves its vertices,
    # so queries that only the second triangle holds are not found by the
    # walk alone; the defaults find them.
    points = [[0, 0], [1, 0], [0, 1], [-100, -100], [100, -100], [0, 100]]
    simplices = [[0, 1, 2], [3, 4, 5]]
    queries = [[0.6, 0.6], [50, -50], [0.2, 0.2]]
    np.testing.assert_array_equal(
        halbrin.find_simplex(points, simplices, queries, **WALK_ONLY), [-1, -1, 0])
    simplex, bary = halbrin.locate(points, simplices, queries, **WALK_ONLY)
    np.testing.assert_array_equal(simplex, [-1, -1, 0])
    assert np.isnan(bary[:2]).all()
    np.testing.assert_array_equal(halbrin.find_simplex(points, simplices, queries), [1, 1, 0])


def test_nearest_vertex_is_where_the_walk_stops():
    # First improvement, not best: the walk moves to vertex 1 and stops there,
    # although vertex 2 is nearer, which the defaults report.
    points = [[0, 0], [1, 3], [9.5, 0], [-5, 5], [5, -10]]
    vertex, d2 = halbrin.nearest_vertex(points, [[0, 1, 3], [0, 2, 4]], [[10, 0]], **WALK_ONLY)
    np.testing.assert_array_equal(vertex, [1])
    np.testing.assert_array_equal(d2, [90.0])
    vertex, d2 = halbrin.nearest_vertex(points, [[0, 1, 3], [0, 2, 4]], [[10, 0]])
    np.testing.assert_array_equal(vertex, [2])
    np.testing.assert_array_equal(d2, [0.25])


def test_convergence_warning_points_at_the_caller():
    with pytest.warns(halbrin.Warning, match="did not converge") as seen:
        vertex, d2 = halbrin.nearest_vertex(np.zeros((1, 0)), [[0]], np.zeros((3, 0)))
    assert [w.filename for w in seen] == [__file__]
    np.testing.assert_array_equal(vertex, [0, 0, 0])
    np.testing.assert_array_equal(d2, [0.0, 0.0, 0.0])
