"""complete=True: the exact search after the module's call. Against scipy's
find_simplex on Delaunay meshes where the walk misses queries, against brute
force on meshes made non-Delaunay by edge flips, and the module's own answers
left as they were."""
import numpy as np
import pytest
from scipy.spatial import Delaunay

import halbrin

from conftest import WALK_ONLY, make_mesh

FAR_APART = (np.array([[0., 0.], [1., 0.], [0., 1.], [-100., -100.], [100., -100.], [0., 100.]]),
             np.array([[0, 1, 2], [3, 4, 5]]))


def test_disconnected_triangles_are_found_in_the_second():
    points, simplices = FAR_APART
    queries = np.array([[0.6, 0.6], [50., -50.]])
    plain, _ = halbrin.locate(points, simplices, queries, **WALK_ONLY)
    assert plain.tolist() == [-1, -1] and not isinstance(plain, halbrin.Completed)

    simplex, bary = halbrin.locate(points, simplices, queries, complete=True)
    assert isinstance(simplex, halbrin.Completed) and simplex.dtype == np.int64
    assert simplex.tolist() == [1, 1] and simplex.completed == 2
    np.testing.assert_allclose(np.einsum("ij,ijk->ik", bary, points[simplices[simplex]]),
                               queries, rtol=0, atol=1e-12)
    found = halbrin.find_simplex(points, simplices, queries, complete=True)
    assert found.tolist() == [1, 1] and found.completed == 2


@pytest.mark.parametrize("dim, npoints, nqueries, seed",
                         [(2, 1500, 20000, 20240611), (3, 600, 5000, 5)])
def test_every_query_strictly_inside_gets_scipys_simplex(dim, npoints, nqueries, seed):
    # Random points with only the corners on the boundary: slivers along it,
    # which the walk misses now and then.
    mesh = make_mesh(dim, npoints, nqueries, seed=seed)
    plain, plain_bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries, **WALK_ONLY)
    simplex, bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries, complete=True,
                                   order="input")
    want = mesh.tri.find_simplex(mesh.queries)
    inside = mesh.strictly_inside()
    missed = inside & (plain < 0)
    assert missed.sum() > 0, "the walk missed nothing: the mesh tests nothing"

    np.testing.assert_array_equal(simplex[inside], want[inside])
    # Strictly inside, one simplex holds the query: the walk's, with its bits.
    same = inside & (plain >= 0)
    np.testing.assert_array_equal(simplex[same], plain[same])
    assert (bary[same].view(np.uint64) == plain_bary[same].view(np.uint64)).all()
    # The walk's other answers: the same simplex or a lower-numbered one
    # sharing the face. The count is of every query found.
    found = plain >= 0
    assert (simplex[found] >= 0).all() and (simplex[found] <= plain[found]).all()
    assert simplex.completed == (simplex >= 0).sum() >= found.sum() + missed.sum()
    added = simplex >= 0
    assert bary[added].min() >= -(dim + 1) * np.sqrt(np.finfo(float).eps)
    corners = mesh.points[mesh.simplices[simplex[added]]]
    np.testing.assert_allclose(np.einsum("ij,ijk->ik", bary[added], corners),
                               mesh.queries[added], rtol=0, atol=1e-12)
    assert (simplex[mesh.clearly_outside()] == -1).all()

    again = halbrin.find_simplex(mesh.points, mesh.simplices, mesh.queries, complete=True,
                                 order="input")
    np.testing.assert_array_equal(again, simplex)
    assert again.completed == simplex.completed
    # The defaults: the exact search too, quietly (a plain array), in curve
    # order, which changes nothing for queries strictly inside.
    default = halbrin.find_simplex(mesh.points, mesh.simplices, mesh.queries)
    assert type(default) is np.ndarray
    np.testing.assert_array_equal(default[inside], want[inside])
    assert (default[want >= 0] >= 0).all()


def orient(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def flip_edges(points, simplices, flips, rng):
    """The triangulation with `flips` random interior edges flipped, each
    where its two triangles form a strictly convex quadrilateral: still a
    triangulation of the same region, no longer Delaunay."""
    tris = [list(t) for t in simplices]
    done = 0
    while done < flips:
        t = int(rng.integers(len(tris)))
        k = int(rng.integers(3))
        a, b, c = tris[t][k], tris[t][(k + 1) % 3], tris[t][(k + 2) % 3]
        # The other triangle on edge b-c, and its vertex d opposite the edge.
        other = [u for u, s in enumerate(tris) if u != t and b in s and c in s]
        if not other:
            continue
        u = other[0]
        d = next(v for v in tris[u] if v not in (b, c))
        pa, pb, pc, pd = points[a], points[b], points[c], points[d]
        if orient(pa, pd, pb) * orient(pa, pd, pc) >= 0 or orient(pb, pc, pa) * orient(pb, pc, pd) >= 0:
            continue
        tris[t], tris[u] = [a, b, d], [a, d, c]
        done += 1
    return np.array(tris)


def brute_nearest(points, named, queries):
    """The vertex among `named` nearest to each query, the lowest index among
    equals, with the squared distance summed in coordinate order, as the
    module sums it."""
    diff = queries[:, None, :] - points[named][None, :, :]
    d2 = diff[..., 0] * diff[..., 0]
    for k in range(1, points.shape[1]):
        d2 = d2 + diff[..., k] * diff[..., k]
    best = d2.argmin(axis=1)  # the first minimum: named is ascending
    return named[best], d2[np.arange(len(queries)), best]


def test_nearest_on_a_flipped_mesh_is_brute_forces():
    rng = np.random.default_rng(3)
    points = rng.random((800, 2))
    tri = Delaunay(points[:-20])  # the last 20 points are named by no simplex
    simplices = flip_edges(points, tri.simplices, 600, rng)
    queries = rng.uniform(-0.1, 1.1, (4000, 2))

    plain, plain_d2 = halbrin.nearest_vertex(points, simplices, queries, **WALK_ONLY)
    vertex, d2 = halbrin.nearest_vertex(points, simplices, queries, complete=True, order="input")
    want, want_d2 = brute_nearest(points, np.unique(simplices), queries)

    np.testing.assert_array_equal(d2, want_d2)
    np.testing.assert_array_equal(vertex, want)
    assert (plain_d2 > want_d2).sum() > 0, "the walk found every nearest vertex: the mesh tests nothing"
    assert vertex.completed == len(queries)
    assert (vertex < 780).all()
    np.testing.assert_array_equal(halbrin.nearest_vertex(points, simplices, queries)[1], want_d2)

    # The flipped mesh still covers the hull: every query inside one of its
    # triangles is found, and all of the module's answers stay.
    simplex, bary = halbrin.locate(points, simplices, queries, complete=True, order="input")
    plain_simplex, _ = halbrin.locate(points, simplices, queries, **WALK_ONLY)
    found = plain_simplex >= 0
    assert (simplex[found] >= 0).all() and (simplex[found] <= plain_simplex[found]).all()
    assert (simplex[tri.find_simplex(queries) >= 0] >= 0).all()


def test_batches_and_empty_meshes():
    points, simplices = FAR_APART
    queries = np.tile([[0.6, 0.6], [50., -50.], [500., 0.]], (2, 1, 1))  # shape (2, 3, 2)
    simplex, bary = halbrin.locate(points, simplices, queries, complete=True)
    assert simplex.shape == (2, 3) and bary.shape == (2, 3, 3)
    assert simplex.tolist() == [[1, 1, -1]] * 2 and simplex.completed == 4
    assert np.isnan(bary[:, 2]).all()
    # The count belongs to the whole result, not to a part of it.
    assert simplex[0].completed is None

    # No simplices: nothing to search, which is a mistake only when there
    # are queries.
    no_simplices = np.zeros((0, 3), dtype=np.int64)
    for function in (halbrin.locate, halbrin.find_simplex, halbrin.nearest_vertex):
        result = function(points, no_simplices, queries[:, :0], complete=True)
        index = result[0] if isinstance(result, tuple) else result
        assert index.completed == 0 and index.shape == (2, 0)
        with pytest.raises(halbrin.Error, match="simplices is empty, so none of the 6 queries can be found"):
            function(points, no_simplices, queries, complete=True)


def test_the_module_finding_everything_is_left_alone():
    mesh = make_mesh(2, 300, 2000, seed=20240611, boundary_per_side=18)
    plain = halbrin.locate(mesh.points, mesh.simplices, mesh.queries, **WALK_ONLY)
    simplex, bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries, complete=True,
                                   order="input")
    np.testing.assert_array_equal(simplex >= 0, plain[0] >= 0)
    assert (simplex <= plain[0]).all()
    assert simplex.completed == (simplex >= 0).sum()
    inside = (mesh.queries >= 0).all(axis=1) & (mesh.queries <= 1).all(axis=1)
    assert (simplex[inside] >= 0).all()
