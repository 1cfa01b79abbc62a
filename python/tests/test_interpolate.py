"""interpolate and LinearInterpolator: linear fields reproduced on the example
meshes with holes, the same values as scipy's and matplotlib's interpolators
on Delaunay meshes, the fill value outside, the nearest vertex's values, the
shapes of scipy's interpolators, meshio point data by name, and bad inputs in
the user's words."""
import os

import matplotlib.tri as mtri
import meshio
import numpy as np
import pytest
from scipy.interpolate import LinearNDInterpolator
from scipy.spatial import cKDTree

import halbrin

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def example_mesh(name):
    """points and 0-based simplices of an example mesh, 2-D points for the
    plate's triangles."""
    mesh = meshio.read(os.path.join(EXAMPLES, name))
    kind = "tetra" if any(c.type == "tetra" for c in mesh.cells) else "triangle"
    simplices = np.concatenate([c.data for c in mesh.cells if c.type == kind])
    points = mesh.points if kind == "tetra" else mesh.points[:, :2]
    return points, simplices.astype(np.int64)


def brute_force_inside(points, simplices, queries, tolerance=1e-9):
    """Whether each query lies in some simplex, by testing every one."""
    corners = points[simplices]                       # (s, d+1, d)
    t = corners[:, :-1] - corners[:, -1:]             # (s, d, d)
    inverse = np.linalg.inv(np.transpose(t, (0, 2, 1)))
    inside = np.zeros(len(queries), dtype=bool)
    for start in range(0, len(queries), 256):
        q = queries[start:start + 256]
        c = np.einsum("sij,qsj->qsi", inverse, q[:, None, :] - corners[None, :, -1])
        lam = np.concatenate([c, 1.0 - c.sum(axis=2, keepdims=True)], axis=2)
        inside[start:start + 256] = (lam.min(axis=2) >= -tolerance).any(axis=1)
    return inside


@pytest.fixture(scope="module", params=["plate/plate.msh", "block/block.msh"])
def holed(request):
    points, simplices = example_mesh(request.param)
    rng = np.random.default_rng(18)
    low, high = points.min(axis=0), points.max(axis=0)
    queries = rng.uniform(low - 0.1, high + 0.1, (4000, points.shape[1]))
    return points, simplices, queries


def linear_fields(points):
    """Three linear fields a . x + b of the points, one per column, and their
    (a, b)."""
    a = np.array([[1.5, -2.0, 0.25], [0.5, 3.0, -1.0], [-0.75, 0.125, 2.0]])[:, :points.shape[1]]
    b = np.array([0.3, -7.0, 11.0])
    return points @ a.T + b, (a, b)


def test_linear_fields_are_reproduced_on_meshes_with_holes(holed):
    points, simplices, queries = holed
    values, (a, b) = linear_fields(points)
    got = halbrin.interpolate(points, simplices, values, queries, complete=True)
    found = halbrin.find_simplex(points, simplices, queries, complete=True) >= 0
    assert 0.3 * len(queries) < found.sum() < 0.9 * len(queries)  # inside, outside and holes
    np.testing.assert_allclose(got[found], queries[found] @ a.T + b, rtol=0, atol=1e-12)
    assert np.isnan(got[~found]).all()
    # Every query in a simplex was found, and only those.
    np.testing.assert_array_equal(found, brute_force_inside(points, simplices, queries))


def test_queries_in_the_holes_and_outside_get_the_fill_value():
    points, simplices = example_mesh("plate/plate.msh")
    # The holes' centres (radius 0.45 there), beyond each side, far away.
    queries = np.array([[1.1, 1.0], [2.9, 1.0], [1.1, 1.3], [-0.5, 1.0], [4.5, 1.0],
                        [2.0, -0.01], [2.0, 2.01], [1e9, -1e9]])
    values = np.column_stack([points[:, 0], points[:, 1]])
    for fill in (np.nan, -1.0, 0.0, 1e300):
        got = halbrin.interpolate(points, simplices, values, queries, fill_value=fill,
                                  complete=True)
        np.testing.assert_array_equal(got, np.full((len(queries), 2), fill))
    f = halbrin.LinearInterpolator(points, simplices, values, fill_value=-3)
    np.testing.assert_array_equal(f(queries), np.full((len(queries), 2), -3.0))


def test_values_equal_scipy_and_matplotlib_on_delaunay_meshes(mesh):
    rng = np.random.default_rng(5)
    values = rng.standard_normal((len(mesh.points), 3))
    got = halbrin.interpolate(mesh.points, mesh.simplices, values, mesh.queries, complete=True)
    scipy = LinearNDInterpolator(mesh.tri, values)(mesh.queries)
    both = ~np.isnan(scipy[:, 0])
    assert both.sum() > len(mesh.queries) // 2
    np.testing.assert_allclose(got[both], scipy[both], rtol=0, atol=1e-12)
    # halbrin's tolerance can take a query just outside the hull that scipy's does not.
    only_ours = ~np.isnan(got[:, 0]) & ~both
    assert (np.abs(mesh.queries[only_ours] - 0.5).max(axis=1, initial=0) < 0.5 + 1e-6).all()
    if mesh.dim == 2:
        triangulation = mtri.Triangulation(mesh.points[:, 0], mesh.points[:, 1], mesh.simplices)
        x, y = mesh.queries.T
        for k in range(values.shape[1]):
            theirs = mtri.LinearTriInterpolator(triangulation, values[:, k])(x, y)
            inside = ~theirs.mask
            np.testing.assert_allclose(got[inside, k], theirs[inside], rtol=0, atol=1e-12)
            assert np.isnan(got[~inside & ~only_ours, k]).all()


def test_matplotlib_on_the_plate_with_holes():
    points, simplices = example_mesh("plate/plate.msh")
    rng = np.random.default_rng(3)
    queries = rng.uniform([-0.1, -0.1], [4.1, 2.1], (3000, 2))
    values = np.sin(points[:, 0]) * points[:, 1]  # not linear: the meshes' own interpolant
    got = halbrin.interpolate(points, simplices, values, queries, complete=True)
    triangulation = mtri.Triangulation(points[:, 0], points[:, 1], simplices)
    theirs = mtri.LinearTriInterpolator(triangulation, values)(*queries.T)
    np.testing.assert_array_equal(np.isnan(got), theirs.mask)
    np.testing.assert_allclose(got[~theirs.mask], theirs[~theirs.mask], rtol=0, atol=1e-12)


def test_nearest_takes_the_nearest_vertexs_values(mesh):
    rng = np.random.default_rng(8)
    values = rng.standard_normal((len(mesh.points), 2))
    got = halbrin.interpolate(mesh.points, mesh.simplices, values, mesh.queries,
                              method="nearest", complete=True)
    d, _ = cKDTree(mesh.points).query(mesh.queries)
    # The nearest vertex's values: those of a vertex at the nearest distance.
    vertex, d2 = halbrin.nearest_vertex(mesh.points, mesh.simplices, mesh.queries, complete=True)
    np.testing.assert_allclose(np.sqrt(d2), d, rtol=1e-12)
    np.testing.assert_array_equal(got, values[vertex])
    # Outside the mesh too: nearest has no fill, except for a query with no coordinates.
    assert not np.isnan(got).any()
    odd = halbrin.interpolate(mesh.points, mesh.simplices, values,
                              np.full((2, mesh.dim), np.nan), method="nearest", fill_value=7)
    np.testing.assert_array_equal(odd, np.full((2, 2), 7.0))


@pytest.mark.parametrize("value_shape", [(), (1,), (3,), (2, 3)], ids=str)
@pytest.mark.parametrize("batch", [(0,), (5,), (2, 3), ()], ids=str)
def test_result_shape_is_batch_then_value_shape(mesh3d, value_shape, batch):
    rng = np.random.default_rng(2)
    values = rng.standard_normal((len(mesh3d.points),) + value_shape)
    queries = rng.uniform(0.1, 0.9, batch + (3,))
    for method in ("linear", "nearest"):
        got = halbrin.interpolate(mesh3d.points, mesh3d.simplices, values, queries, method=method)
        assert got.shape == batch + value_shape and got.dtype == np.float64
        flat = halbrin.interpolate(mesh3d.points, mesh3d.simplices,
                                   values.reshape(len(values), -1), queries.reshape(-1, 3),
                                   method=method)
        np.testing.assert_array_equal(got.reshape(flat.shape), flat)


def test_linear_interpolator_is_called_like_scipys(mesh2d):
    rng = np.random.default_rng(4)
    values = rng.standard_normal((len(mesh2d.points), 2))
    ours = halbrin.LinearInterpolator(mesh2d.points, mesh2d.simplices, values)
    theirs = LinearNDInterpolator(mesh2d.tri, values)
    x = np.linspace(0.05, 0.95, 7)
    y = np.linspace(0.1, 0.9, 4)[:, None]       # broadcasts against x: a 4-by-7 grid
    grid = np.stack(np.broadcast_arrays(x, y), axis=-1)
    for args in [(grid,), (x, y), ((x, y),), (grid.reshape(-1, 2),)]:
        got, want = ours(*args), theirs(*args)
        assert got.shape == want.shape
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
    # One query of shape (ndim,): its values alone (scipy's gives shape (1, k)).
    np.testing.assert_array_equal(ours(grid[1, 2]), ours(grid)[1, 2])
    assert ours.values.shape == values.shape and ours.fill_value != ours.fill_value
    assert repr(ours).startswith("halbrin.LinearInterpolator(")
    with pytest.raises(ValueError, match="2 coordinate arrays, got 3"):
        ours(x, y, y)


def test_search_options_pass_through():
    # Two triangles far apart: the walk never reaches the second one.
    points = np.array([[0., 0.], [1., 0.], [0., 1.], [-100., -100.], [100., -100.], [0., 100.]])
    simplices = np.array([[0, 1, 2], [3, 4, 5]])
    values = np.arange(6.0)
    query = [[50., -50.]]
    assert np.isnan(halbrin.interpolate(points, simplices, values, query, complete=False))
    want = [0.125 * 3 + 0.625 * 4 + 0.25 * 5]
    for order in ("input", "spatial"):
        np.testing.assert_allclose(halbrin.interpolate(points, simplices, values, query,
                                                       complete=True, order=order), want)
        f = halbrin.LinearInterpolator(points, simplices, values, complete=True, order=order)
        np.testing.assert_allclose(f(query), want)


def test_mesh_objects_and_point_data_by_name(mesh2d):
    values = np.column_stack([mesh2d.points[:, 0], 2 * mesh2d.points[:, 1]])
    queries = mesh2d.queries[:50]
    want = halbrin.interpolate(mesh2d.points, mesh2d.simplices, values, queries)
    np.testing.assert_array_equal(halbrin.interpolate(mesh2d.tri, values, queries), want)

    points3 = np.column_stack([mesh2d.points, mesh2d.points[:, 0] ** 2])
    m = meshio.Mesh(mesh2d.points, [("line", [[0, 1]]), ("triangle", mesh2d.simplices)],
                    point_data={"u": values[:, 0], "v": values[:, 1], "uv": values,
                                "z": points3[:, 2]})
    np.testing.assert_array_equal(halbrin.interpolate(m, "uv", queries), want)
    np.testing.assert_array_equal(halbrin.interpolate(m, ["u", "v"], queries), want)
    np.testing.assert_array_equal(halbrin.interpolate(m, "u", queries), want[:, 0])
    np.testing.assert_array_equal(halbrin.LinearInterpolator(m, ["u", "v"])(queries), want)
    np.testing.assert_array_equal(halbrin.LinearInterpolator(m, values)(queries), want)
    with pytest.raises(halbrin.Error, match=r"no point data named 'w' \(its point data: "
                                            r"'u', 'v', 'uv', 'z'\)"):
        halbrin.interpolate(m, ["u", "w"], queries)
    lines = meshio.Mesh(mesh2d.points, [("line", [[0, 1]])], point_data={"u": values[:, 0]})
    with pytest.raises(halbrin.Error, match=r"no triangle or tetra cells \(its cells: line\)"):
        halbrin.LinearInterpolator(lines, "u")
    with pytest.raises(TypeError, match="first must be a mesh"):
        halbrin.interpolate(mesh2d.points, values, queries)


SQUARE = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
TRIANGLES = [[0, 1, 3], [0, 3, 2]]


@pytest.mark.parametrize("values, options, error, message", [
    (np.zeros(5), {}, halbrin.Error, "values have 5 rows, but the mesh has 4 points"),
    (np.zeros((3, 2)), {}, halbrin.Error, "values have 3 rows, but the mesh has 4 points"),
    (5.0, {}, halbrin.Error, "values must have one row per point, got a scalar"),
    (["1", "2", "3", "4"], {}, halbrin.Error, "values must be real numbers, got dtype <U1"),
    (np.ones(4, complex), {}, halbrin.Error, r"values must be real numbers, got dtype complex128"),
    ([1.0, None, 2.0, 3.0], {}, halbrin.Error, "values must be real numbers, got dtype object"),
    ([[1.0], [2.0, 3.0], [4.0], [5.0]], {}, halbrin.Error, "values is not a rectangular array"),
    (np.zeros(4), {"method": "cubic"}, ValueError, "method must be 'quadratic', 'linear' or 'nearest'"),
    (np.zeros(4), {"fill_value": "nan"}, TypeError, "fill_value must be a real number"),
    (np.zeros(4), {"rescale": True}, TypeError,
     "unexpected keyword argument 'rescale'; the search takes complete=, order="),
], ids=["too-many", "too-few", "scalar", "strings", "complex", "none", "ragged", "method",
        "fill", "option"])
def test_bad_inputs(values, options, error, message):
    with pytest.raises(error, match=message):
        halbrin.interpolate(SQUARE, TRIANGLES, values, [[0.5, 0.5]], **options)
    if "method" not in options:
        with pytest.raises(error, match=message.replace("interpolate", "LinearInterpolator")):
            halbrin.LinearInterpolator(SQUARE, TRIANGLES, values, **options)


def test_the_search_checks_the_mesh_and_queries_in_the_callers_name():
    with pytest.raises(halbrin.Error, match=r"^interpolate: simplices\[0, 2\] = 4 is not a vertex"):
        halbrin.interpolate(SQUARE, [[0, 1, 4]], np.zeros(4), [[0.5, 0.5]])
    with pytest.raises(ValueError, match="^interpolate: order must be 'input' or 'spatial'"):
        halbrin.interpolate(SQUARE, TRIANGLES, np.zeros(4), [[0.5, 0.5]], method="nearest",
                            order="random")
    with pytest.raises(halbrin.Error):
        halbrin.LinearInterpolator(SQUARE, TRIANGLES, np.zeros(4))([[0.5, 0.5, 0.5]])


def test_integer_and_boolean_values_become_float64():
    got = halbrin.interpolate(SQUARE, TRIANGLES, np.array([0, 1, 2, 3]), [[0.5, 0.25]])
    assert got.dtype == np.float64 and got.tolist() == [1.0]
    got = halbrin.interpolate(SQUARE, TRIANGLES, [True, False, False, True], [[0.5, 0.5]])
    assert got.tolist() == [1.0]


def test_inputs_are_left_unchanged(mesh2d):
    values = np.arange(len(mesh2d.points), dtype=float)
    copies = [a.copy() for a in (mesh2d.points, mesh2d.simplices, values, mesh2d.queries)]
    halbrin.interpolate(mesh2d.points, mesh2d.simplices, values, mesh2d.queries, fill_value=0)
    for a, b in zip((mesh2d.points, mesh2d.simplices, values, mesh2d.queries), copies):
        np.testing.assert_array_equal(a, b)


def test_a_gmsh_file_read_by_meshio_as_it_is():
    # meshio gives the plate's points with z = 0, and its boundary lines too.
    mesh = meshio.read(os.path.join(EXAMPLES, "plate/plate.msh"))
    points, simplices = example_mesh("plate/plate.msh")
    mesh.point_data["f"] = 2 * points[:, 0] - points[:, 1]
    queries = np.random.default_rng(9).uniform([0, 0], [4, 2], (500, 2))
    want = halbrin.interpolate(points, simplices, mesh.point_data["f"], queries)
    assert np.isfinite(want).sum() > 300
    np.testing.assert_array_equal(halbrin.interpolate(mesh, "f", queries), want)
    f = halbrin.LinearInterpolator(mesh, "f")
    np.testing.assert_array_equal(f(queries), want)
    np.testing.assert_array_equal(f(queries[:, 0], queries[:, 1]), want)


def test_at_a_vertex_its_values_exactly():
    # Queries at every vertex of the plate, and values that no weighted sum
    # of rounded coordinates would give back bit for bit.
    points, simplices = example_mesh("plate/plate.msh")
    values = np.random.default_rng(6).standard_normal((len(points), 2)) * 1e3 + 1 / 3
    got = halbrin.interpolate(points, simplices, values, points, complete=True)
    used = np.unique(simplices)
    np.testing.assert_array_equal(got[used], values[used])
    # meshio's points, z = 0 included, as queries.
    mesh = meshio.read(os.path.join(EXAMPLES, "plate/plate.msh"))
    got = halbrin.interpolate(mesh, values, mesh.points, complete=True)
    np.testing.assert_array_equal(got[used], values[used])
