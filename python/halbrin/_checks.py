"""The inputs of locate, find_simplex and nearest_vertex, fitted together and
checked before the module sees them, so that a mistake is reported in the
caller's 0-based terms rather than in the module's or the host's.

Fitting: a mesh object (a scipy.spatial.Delaunay, or a meshio.Mesh with its
triangle or tetra cells) stands for points and simplices; points whose third
column is 0 everywhere, under triangles, are 2-D, and so are queries of three
coordinates whose third is 0 everywhere, against them.

Checked by the compiled half, with the C++ face's checks and words, in this
order: the simplices' width against the points' dimension; every vertex index
from 0 to npoints - 1 (points for the simplices to name); finite coordinates
for every vertex a simplex names; the queries' width against the points'; at
least one simplex when there are queries. Arrays of the wrong kind or number
of dimensions are passed on as they are, for the callers' own checks. Neither scipy nor meshio is imported here: a mesh
object is known by its attributes.

>>> import numpy as np
>>> from halbrin import _checks
>>> _checks.inputs("locate", [[0., 0.], [1., 0.], [0., 1.]], [[1, 2, 3]], [[0.2, 0.2]])
Traceback (most recent call last):
    ...
halbrin.Error: locate: simplices[0, 2] = 3 is not a vertex index; the mesh has 3 points, 0 to 2; simplices look 1-based (they run from 1 to 3): subtract 1
"""

import numpy as np


def _error(message):
    from . import Error  # the package's, defined before this module is used
    return Error(message)


def _is_meshio(mesh):
    return hasattr(mesh, "points") and hasattr(mesh, "cells") and not hasattr(mesh, "simplices")


def _is_mesh_object(x):
    return (hasattr(x, "points") and hasattr(x, "simplices")) or _is_meshio(x)


def _mesh_arrays(func, mesh):
    """The points and 0-based simplices of a Delaunay or a meshio.Mesh: its
    tetra cells if it has any, else its triangle cells, each of any order
    through its corners (which meshio lists first)."""
    if hasattr(mesh, "points") and hasattr(mesh, "simplices"):
        return np.asarray(mesh.points), np.asarray(mesh.simplices)
    if _is_meshio(mesh):
        blocks = [(c.type, np.asarray(c.data)) for c in mesh.cells]
        for kind, corners in (("tetra", 4), ("triangle", 3)):
            chosen = [data[:, :corners] for t, data in blocks if t.startswith(kind)]
            if chosen:
                return np.asarray(mesh.points), np.concatenate(chosen)
        kinds = ", ".join(sorted({t for t, _ in blocks})) or "none"
        raise _error(f"{func}: the meshio.Mesh has no triangle or tetra cells (its cells: {kinds})")
    raise TypeError(f"{func}: with two arguments the first must be a mesh (scipy.spatial.Delaunay or "
                    f"meshio.Mesh), got {type(mesh).__name__}; or give points, simplices, queries")


def _well_formed(p, s, q):
    return (p is not None and s is not None and q is not None
            and p.dtype.kind in "biuf" and p.ndim == 2
            and s.dtype.kind in "iu" and s.ndim == 2
            and q.dtype.kind in "biuf" and q.ndim >= 1)


def _array(x):
    try:
        return np.asarray(x)
    except ValueError:  # ragged: the caller's own check says so
        return None


def _third_is_zero(a):
    return a.shape[-1] == 3 and not a[..., 2].any()


def fitted_queries(q, dim, simplex_width):
    """Queries q (an array of shape (..., width)) against points of dim
    coordinates, by the C++ checks' rule: three coordinates whose third is 0
    everywhere, against a 2-D mesh of triangles, are 2-D."""
    if q.shape[-1] == dim:  # nothing to fit (the common case, asked first: a call costs microseconds)
        return q
    from . import _halbrin
    rows = q.size // q.shape[-1] if q.shape[-1] else 0
    if _halbrin.flat_queries(q.shape[-1], dim, simplex_width, rows, _third_is_zero(q)):
        return q[..., :2]
    return q


def _checked(check, *args):
    """A check of the compiled half (the C++ face's, worded as it words
    them), or a call that makes one, its mistake raised as halbrin.Error;
    what the call returns."""
    from . import _halbrin
    try:
        return check(*args)
    except _halbrin.CheckError as e:
        raise _error(str(e)) from None


def check_indices(func, s, npoints):
    """Every vertex index of s (a 2-D integer array) from 0 to npoints - 1."""
    from . import _halbrin
    _checked(_halbrin.check_indices, func, np.asarray(s, dtype=np.int64), npoints)


def inputs(func, points, simplices, queries):
    """points, simplices and queries fitted together and checked for func;
    with queries None, points is a mesh object and simplices the queries.

    Raises halbrin.Error for a mistake, TypeError for a missing mesh."""
    if queries is None:
        queries = simplices
        points, simplices = _mesh_arrays(func, points)
    elif _is_mesh_object(points):
        raise TypeError(f"{func}: points is a {type(points).__name__}, which holds the simplices too: give it "
                        f"alone in their place, {func}(mesh, queries)")
    p, s, q = _array(points), _array(simplices), _array(queries)
    if not _well_formed(p, s, q):
        return points, simplices, queries
    from . import _halbrin
    dim = p.shape[1]
    if _halbrin.flat_points(dim, s.shape[1], p.shape[0], _third_is_zero(p)):
        p, dim = p[:, :2], 2
    q = fitted_queries(q, dim, s.shape[1])
    _checked(_halbrin.check_mesh, func, np.asarray(p, dtype=np.float64), np.asarray(s, dtype=np.int64))
    count = q.size // q.shape[-1] if q.shape[-1] else int(np.prod(q.shape[:-1]))
    _checked(_halbrin.check_queries, func, count, q.shape[-1], dim, s.shape[0])
    return p, s, q
