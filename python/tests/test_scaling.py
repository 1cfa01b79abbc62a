"""Coordinates far above and below 1, whose squared distances overflow or
underflow (about 1e156 and 1e-171): the search scales points and queries by
one power of two and gives the answers of the same mesh near 1; a range too
wide for any one scale is searched with a halbrin.Warning."""
import warnings

import numpy as np
import pytest

import halbrin

LOST = "beyond the range of doubles at the coordinates' own scale"


def quietly(function, *args, **kwargs):
    """The function's result; any halbrin.Warning fails the test."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", halbrin.Warning)
        return function(*args, **kwargs)


# The meshes' points fill the unit square (cube): their largest coordinate,
# 1, is where the search brings coordinates out of range, so the answers are
# those of the unit mesh bit for bit. Once the walk found 0 to 10% of the
# queries at 2^520 and 2^-570, and nearest_vertex gave wrong vertices at
# squared distances of inf or 0.
@pytest.mark.parametrize("k", [520, -570, -500])
@pytest.mark.parametrize("order", ["input", "spatial"])
def test_a_mesh_far_from_one_gives_the_answers_of_the_mesh_at_one(mesh, k, order):
    points, queries = np.ldexp(mesh.points, k), np.ldexp(mesh.queries, k)
    assert (np.ldexp(points, -k) == mesh.points).all() and (np.ldexp(queries, -k) == mesh.queries).all()
    for function in (halbrin.locate, halbrin.find_simplex):
        want = quietly(function, mesh.points, mesh.simplices, mesh.queries, order=order)
        got = quietly(function, points, mesh.simplices, queries, order=order)
        for g, w in zip(got if isinstance(got, tuple) else [got],
                        want if isinstance(want, tuple) else [want]):
            np.testing.assert_array_equal(g, w)

    vertex, distance = quietly(halbrin.nearest_vertex, mesh.points, mesh.simplices, mesh.queries, order=order)
    with np.errstate(over="ignore", under="ignore"):
        scaled = np.ldexp(distance, 2 * k)
    lost = np.isfinite(distance) & (np.ldexp(scaled, -2 * k) != distance)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        got_vertex, got_distance = halbrin.nearest_vertex(points, mesh.simplices, queries, order=order)
    np.testing.assert_array_equal(got_vertex, vertex)
    np.testing.assert_array_equal(got_distance, scaled)
    # At 2^520 and 2^-570 the distances are beyond doubles (inf, 0); at
    # 2^-500 they are subnormal, and exact.
    assert lost.any() == (k != -500)
    assert [(w.category, LOST in str(w.message)) for w in seen] == ([(halbrin.Warning, True)] if lost.any() else [])


def test_a_range_too_wide_for_one_scale_is_searched_with_a_warning(mesh2d):
    queries = np.array([[0.5, 0.5], [1e200, 0.5], [0.5, 1e-200]])
    for function in (halbrin.locate, halbrin.find_simplex, halbrin.nearest_vertex):
        with pytest.warns(halbrin.Warning, match=r"^Coordinates from 1e-200 to 1e\+200 in magnitude are too far "
                                                 r"apart for any one scale"):
            got = function(mesh2d.points, mesh2d.simplices, queries)
        index = got[0] if isinstance(got, tuple) else got
        assert index[0] >= 0  # the ordinary query is answered
