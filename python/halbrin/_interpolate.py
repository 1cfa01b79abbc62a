"""Interpolation of values given at a mesh's vertices: the value of a field at
query points, from the enclosing simplex (linear) or the nearest vertex.

Each method is one search of :func:`halbrin.locate` or
:func:`halbrin.nearest_vertex`, with their options and defaults, and then the
weighted sums of the library (``face/interpolate.h``, those of the command
``halbrin interpolate``): a query q in simplex s with barycentric coordinates
lambda_0..lambda_d gets ``sum_j lambda_j * values[simplices[s, j]]``, which is
exact for a field that is linear on each simplex (a finite-element solution of
first order, say). This file converts the arguments and shapes the results.
"""

import inspect
import math
import numbers
import warnings

import numpy as np

import halbrin
from halbrin import _checks, _halbrin

_METHODS = ("quadratic", "linear", "nearest")

# meshio's order-2 cells and where each node of halbrin's order (Gmsh's:
# corners, then the middles of the edges (0,1) (1,2) (2,0) (0,3) (2,3) (1,3))
# is in meshio's, which is VTK's (face/interpolate.h: vtkNodeOf).
_QUADRATIC = {"triangle": ("triangle6", _halbrin.VTK_NODE_ORDER[:6]),
              "tetra": ("tetra10", _halbrin.VTK_NODE_ORDER)}

def _public(obj):
    """Lists obj under halbrin, where it is exported: its repr, help() and the
    package's doctests see it there."""
    obj.__module__ = "halbrin"
    return obj


def _search_options(func, options):
    """options checked against the keyword-only parameters of the searches
    (complete, order): what is not given keeps the searches' own defaults."""
    known = [name for name, p in inspect.signature(halbrin.locate).parameters.items()
             if p.kind is inspect.Parameter.KEYWORD_ONLY]
    for name in options:
        if name not in known:
            raise TypeError(f"{func}: unexpected keyword argument {name!r}; "
                            f"the search takes {', '.join(k + '=' for k in known)}")
    return options


def _is_mesh(x):
    """A mesh object: a scipy.spatial.Delaunay or a meshio.Mesh, known by
    their attributes (neither package is imported here)."""
    return hasattr(x, "points") and (hasattr(x, "simplices") or hasattr(x, "cells"))


def _quadratic_nodes(mesh):
    """Of a meshio.Mesh, the node table of its order-2 cells in halbrin's
    order (a row per simplex, in the order of the simplices that
    _checks._mesh_arrays takes), when every cell the search uses is a
    triangle6 (tetra10); else None. And the cell types used through their
    corners: the higher-order ones of no such table."""
    blocks = [(c.type, np.asarray(c.data)) for c in getattr(mesh, "cells", [])]
    for kind in ("tetra", "triangle"):
        chosen = [(t, data) for t, data in blocks if t.startswith(kind)]
        if chosen:
            whole, order = _QUADRATIC[kind]
            if all(t == whole for t, _ in chosen):
                return np.concatenate([data for _, data in chosen])[:, order], []
            return None, sorted({t for t, _ in chosen if t != kind})
    return None, []


def _named_values(func, mesh, names):
    """The point data of mesh named by names (a name, or a list of them), as
    one table: a single name gives its array as it is, several give their
    columns side by side."""
    data = getattr(mesh, "point_data", None) or {}
    single = isinstance(names, str)
    chosen = [names] if single else list(names)
    if not chosen:
        raise halbrin.Error(f"{func}: no point data name given")
    for name in chosen:
        if not isinstance(name, str):
            raise TypeError(f"{func}: point data names must be strings, got {type(name).__name__}")
        if name not in data:
            there = ", ".join(repr(k) for k in data) if data else "none"
            raise halbrin.Error(f"{func}: the mesh has no point data named {name!r} "
                                f"(its point data: {there})")
    arrays = [np.asarray(data[name]) for name in chosen]
    if single:
        return arrays[0]
    return np.column_stack([a.reshape(a.shape[0], -1) for a in arrays])


def _values_table(func, values, npoints):
    """values as a C-ordered float64 table with one row per point, and the
    shape that each point's value has (() for one field)."""
    try:
        v = np.asarray(values)
    except ValueError as e:  # nested sequences of unequal lengths
        raise halbrin.Error(f"{func}: values is not a rectangular array: {e}") from None
    if v.dtype.kind not in "biuf":
        # Objects pass only when each is a real number (None is not NaN).
        if v.dtype.kind != "O" or not all(isinstance(x, numbers.Real) for x in v.flat):
            raise halbrin.Error(f"{func}: values must be real numbers, got dtype {v.dtype}")
        v = v.astype(np.float64)
    if v.ndim == 0:
        raise halbrin.Error(f"{func}: values must have one row per point, got a scalar")
    if v.size == 0 and npoints > 0:
        raise halbrin.Error(f"{func}: values is empty: give one value (or one row of values) for each of the "
                            f"{npoints} points")
    if v.shape[0] != npoints:
        raise halbrin.Error(f"{func}: values have {v.shape[0]} rows, but the mesh has "
                            f"{npoints} points: give one row of values per point")
    table = np.ascontiguousarray(v.reshape(npoints, -1), dtype=np.float64)
    return table, v.shape[1:]


def _fill(func, fill_value):
    if not isinstance(fill_value, numbers.Real):
        raise TypeError(f"{func}: fill_value must be a real number, got "
                        f"{type(fill_value).__name__}")
    return float(fill_value)


class _Field:
    """A mesh and the values at its vertices, checked once: the state of a
    LinearInterpolator and of one interpolate call."""

    def __init__(self, func, points, simplices, values):
        self.nodes, self.cornered = None, []  # a meshio mesh's order-2 node table; types used by their corners
        if _is_mesh(points):
            mesh = points
            points, simplices = _checks._mesh_arrays(func, mesh)
            if hasattr(mesh, "cells"):
                self.nodes, self.cornered = _quadratic_nodes(mesh)
            if isinstance(values, str) or (
                    isinstance(values, (list, tuple)) and values
                    and all(isinstance(v, str) for v in values)):
                values = _named_values(func, mesh, values)
        self.points = points
        self.simplices = simplices
        npoints = np.shape(points)[0] if np.ndim(points) >= 1 else 0
        self.table, self.value_shape = _values_table(func, values, npoints)
        self.prepared = None  # a halbrin.Mesh, made for the first exact search
        self.host = {}  # (dim, quadratic): the mesh as the module takes it, made once

    def _host_mesh(self, dim, quadratic):
        """The points (dim-by-n) and the 1-based table of the simplices, or of
        the quadratic elements' nodes, as the module takes them: made at the
        first call that weighs by them, so that later calls cost time in
        proportion to their queries."""
        if (dim, quadratic) not in self.host:
            nodes = self.nodes if quadratic else np.asarray(self.simplices).reshape(-1, dim + 1)
            points = _coordinates(self.points, np.shape(self.points)[0], dim)
            self.host[(dim, quadratic)] = (points.T, halbrin._host_numbers(nodes))
        return self.host[(dim, quadratic)]

    def _mesh(self, func):
        """The prepared mesh of the exact search, made once; its mistakes
        said as func's."""
        if self.prepared is None:
            try:
                self.prepared = halbrin.Mesh(self.points, self.simplices)
            except (halbrin.Error, TypeError, ValueError) as e:
                text = str(e)
                if not text.startswith("Mesh: "):
                    raise
                raise type(e)(f"{func}: {text[len('Mesh: '):]}") from None
        return self.prepared

    def _located(self, func, queries, options, keep, nearest):
        """locate's (or with nearest, nearest_vertex's) answers: from the
        prepared mesh when keep and the exact search is asked for, else one
        search."""
        if keep and options.get("complete") in (None, True):
            mesh = self._mesh(func)
            method = mesh.nearest_vertex if nearest else mesh.locate
            return _search(func, lambda q, **o: method(q, jobs=o.get("jobs")), None, None, queries, options,
                           name=method.__name__)
        search = halbrin.nearest_vertex if nearest else halbrin.locate
        return _search(func, search, self.points, self.simplices, queries, options)

    def evaluate(self, func, queries, method, fill_value, options, keep=False):
        """The values at queries ((..., ndim) array), shaped
        queries.shape[:-1] + value_shape; with keep the exact search runs on
        a mesh prepared once for every later call."""
        if method is None:
            method = "quadratic" if self.nodes is not None else "linear"
        if method not in _METHODS:
            raise ValueError(f"{func}: method must be 'quadratic', 'linear' or 'nearest', got {method!r}")
        if method == "quadratic" and self.nodes is None:
            raise halbrin.Error(f"{func}: method='quadratic' weighs the nodes of the triangle6 or tetra10 cells "
                                f"of a meshio.Mesh, and this mesh has none: use method='linear'")
        fill = _fill(func, fill_value)
        if method == "linear" and (self.cornered or self.nodes is not None):
            kinds = ", ".join(self.cornered) or ("tetra10" if self.nodes.shape[1] == 10 else "triangle6")
            warnings.warn(f"{func}: the mesh's {kinds} cells are used through their corners only "
                          f"(linear interpolation)", halbrin.Warning, stacklevel=3)
        nearest = method == "nearest"
        index, second = self._located(func, queries, options, keep, nearest)
        if nearest:
            points = nodes = at = _NO_MESH
        else:
            dim = second.shape[-1] - 1
            points, nodes = self._host_mesh(dim, method == "quadratic")
            at = _coordinates(queries, index.size, dim).T
        # The answers as the library weighs them: 1-based numbers, 0 for none.
        out = _halbrin.interpolate(points, nodes, at, index.reshape(-1) + 1.0, second.reshape(-1),
                                   self.table, fill, nearest)
        return out.reshape(index.shape + self.value_shape)


def _search(func, search, points, simplices, queries, options, name=None):
    """search(points, simplices, queries, **options) (or, without points,
    search(queries, **options)), its errors said as func's: the user called
    func, not the search."""
    try:
        if points is None:
            return search(queries, **options)
        return search(points, simplices, queries, **options)
    except (halbrin.Error, TypeError, ValueError) as e:
        own = f"{name or search.__name__}: "
        text = str(e)
        if not text.startswith(own):
            raise
        raise type(e)(f"{func}: {text[len(own):]}") from None


# What the nearest vertex's values are weighed by in place of a mesh: nothing.
_NO_MESH = np.zeros((0, 0), order="F")


def _coordinates(x, count, dim):
    """x as count C-ordered rows of its first dim coordinates (a third that
    is 0 everywhere, dropped by the search, left out)."""
    a = np.asarray(x, dtype=np.float64)
    return np.ascontiguousarray(a.reshape(count, a.shape[-1])[:, :dim])


def _mesh_interpolate(mesh, values, queries, method, fill_value, jobs):
    """halbrin.Mesh.interpolate: a field over the prepared mesh."""
    field = _Field("interpolate", mesh.points, mesh.simplices, values)
    field.prepared = mesh
    field.nodes, field.cornered = mesh._order2
    options = {} if jobs is None else {"jobs": jobs}
    return field.evaluate("interpolate", queries, method, fill_value, options, keep=True)


@_public
def interpolate(points, simplices, values, queries=None, *, method=None,
                fill_value=np.nan, **options):
    """Interpolate values given at the mesh's vertices at the queries.

    Parameters
    ----------
    points : array_like, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row. Or a mesh
        (:class:`scipy.spatial.Delaunay`, or ``meshio.Mesh``: its tetra cells,
        else its triangle cells), followed by the values and the queries
        alone: ``interpolate(mesh, values, queries)``; the values of a
        ``meshio.Mesh`` may then be the name of its point data, or a list of
        names (their columns side by side).
    simplices : array_like of int, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`.
    values : array_like, shape (npoints,) or (npoints, k)
        The field at each vertex: one value, or k of them (a vector field, or
        several fields), per point, in the order of `points`.
    queries : array_like, shape (..., ndim)
        Coordinates of the points at which to interpolate.
    method : {"quadratic", "linear", "nearest"}, optional
        "linear": the sum of the enclosing simplex's vertex values weighted
        by the query's barycentric coordinates (:func:`locate`).
        "quadratic": on a ``meshio.Mesh`` of triangle6 (tetra10) cells, the
        values at all 6 (10) nodes of the element weighted by the quadratic
        shape functions at those coordinates, in the corner simplex (exact
        for a field quadratic over each straight-sided element). "nearest":
        the values of the nearest vertex (:func:`nearest_vertex`), also for
        queries outside the mesh. Default "quadratic" on a meshio.Mesh of
        triangle6 or tetra10 cells, else "linear"; "linear" on higher-order
        cells warns (:class:`halbrin.Warning`) that it uses their corners.
    fill_value : float, optional
        The value of queries that lie in no simplex ("linear"), or that have
        no nearest vertex (a NaN coordinate; "nearest"). Default NaN.
    complete, order
        The search's options, as in :func:`locate`, with its defaults.

    Returns
    -------
    interpolated : ndarray of float64, shape (...) or (..., k)
        ``queries.shape[:-1] + values.shape[1:]``.

    Raises
    ------
    Error
        `values` does not have one row per point, or does not hold numbers;
        a meshio.Mesh has no point data of the name given (the message lists
        the names there); or whatever :func:`locate` raises for the mesh and
        the queries.
    TypeError
        An option is not one of the search's, or `fill_value` is not a number.
    ValueError
        `method` is not one of its values.

    Warns
    -----
    Warning
        Linear interpolation on higher-order cells of a meshio.Mesh: their
        corners alone are used.

    See Also
    --------
    LinearInterpolator : the same as an object, called on queries.
    locate, nearest_vertex
    scipy.interpolate.LinearNDInterpolator

    Notes
    -----
    A field that is linear over the mesh, ``f(x) = a . x + b``, comes back
    exactly, to rounding, at every query that is found, on any mesh: with
    holes, concave, not Delaunay. Where a query lies on a face that two
    simplices share, both give the same value for a field that is continuous
    across the face, which is what vertex values describe. A query at a
    vertex (the same coordinates, bit for bit) gets that vertex's values as
    they are, so that values come back unchanged at the vertices another
    mesh shares with this one. The sums are those of ``halbrin interpolate``,
    to the bit.

    Examples
    --------
    The unit square as two triangles, with the field f(x, y) = 1 + 2x + 3y
    at its corners:

    >>> import numpy as np
    >>> import halbrin
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> f = 1 + points @ [2., 3.]
    >>> halbrin.interpolate(points, simplices, f, [[0.5, 0.5], [0.25, 0.75], [2., 2.]])
    array([3.5 , 3.75,  nan])

    Two fields at once, a fill value for the query outside, and the nearest
    vertex's values instead:

    >>> fields = np.column_stack([f, -f])
    >>> halbrin.interpolate(points, simplices, fields, [[0.5, 0.5], [2., 2.]], fill_value=0)
    array([[ 3.5, -3.5],
           [ 0. ,  0. ]])
    >>> halbrin.interpolate(points, simplices, f, [[0.1, 0.8], [2., 2.]], method="nearest")
    array([4., 6.])
    """
    if queries is None:
        if not _is_mesh(points):
            raise TypeError(f"interpolate: with three arguments the first must be a mesh "
                            f"(scipy.spatial.Delaunay or meshio.Mesh), got "
                            f"{type(points).__name__}; or give points, simplices, values, queries")
        points, simplices, values, queries = points, None, simplices, values
    options = _search_options("interpolate", options)
    field = _Field("interpolate", points, simplices, values)
    return field.evaluate("interpolate", queries, method, fill_value, options)


def _query_array(func, args, ndim):
    """The queries of a LinearInterpolator call as one (..., ndim) array: one
    array of points, or ndim coordinate arrays (or a tuple of them) broadcast
    together, as scipy's interpolators take them."""
    if len(args) == 1 and isinstance(args[0], tuple):
        args = args[0]
    if len(args) == 1:
        return args[0]
    if len(args) != ndim:
        raise ValueError(f"{func}: give the queries as one array of shape (..., {ndim}) or as "
                         f"{ndim} coordinate arrays, got {len(args)} arrays")
    try:
        return np.stack(np.broadcast_arrays(*[np.asarray(a) for a in args]), axis=-1)
    except ValueError as e:
        raise ValueError(f"{func}: the coordinate arrays do not broadcast together: {e}") from None


@_public
class LinearInterpolator:
    """Piecewise linear interpolation over a given mesh of triangles (2-D) or
    tetrahedra (3-D), called like :class:`scipy.interpolate.LinearNDInterpolator`;
    on a ``meshio.Mesh`` of triangle6 or tetra10 cells, quadratic over all
    their nodes unless ``method="linear"`` (see :func:`interpolate`).

    Parameters
    ----------
    points : array_like, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row. Or a mesh
        (:class:`scipy.spatial.Delaunay`, ``meshio.Mesh``), followed by the
        values alone: ``LinearInterpolator(mesh, values)``, where the values of
        a ``meshio.Mesh`` may be the name (or a list of names) of its point
        data.
    simplices : array_like of int, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`: the
        mesh is used as it is, holes and concave outline included, where
        scipy's interpolator triangulates the points anew.
    values : array_like, shape (npoints,) or (npoints, k)
        The field at each vertex.
    fill_value : float, optional
        The value of queries that lie in no simplex. Default NaN.
    method : {"quadratic", "linear"}, optional
        As in :func:`interpolate`: by default quadratic on a meshio.Mesh of
        triangle6 or tetra10 cells, linear on any other mesh.
    complete, order
        The search's options, as in :func:`locate`, with its defaults.

    Attributes
    ----------
    points, simplices : ndarray
        The mesh.
    values : ndarray of float64
        The values, as given (converted to float64).
    fill_value : float

    Raises
    ------
    Error
        `values` does not have one row per point, or does not hold numbers,
        or a meshio.Mesh has no point data of that name.
    TypeError
        An option is not one of the search's, or `fill_value` is not a number.

    See Also
    --------
    interpolate : the same in one call, and the nearest vertex's values.
    scipy.interpolate.LinearNDInterpolator

    Notes
    -----
    Each call is one :func:`locate` over its queries (the mesh's index is
    built by that call) and the weighted sum of the vertex values.

    Examples
    --------
    >>> import numpy as np
    >>> import halbrin
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> f = halbrin.LinearInterpolator(points, [[0, 1, 3], [0, 3, 2]], 1 + points @ [2., 3.])

    Queries as one array of points, or as coordinate arrays that broadcast
    together (a grid, here):

    >>> f([[0.5, 0.5], [2., 2.]])
    array([3.5, nan])
    >>> x, y = np.meshgrid([0., 0.5, 1.], [0., 1.])
    >>> f(x, y)
    array([[1., 2., 3.],
           [4., 5., 6.]])
    """

    def __init__(self, points, simplices, values=None, *, fill_value=np.nan, method=None, **options):
        if values is None:
            if not _is_mesh(points):
                raise TypeError("LinearInterpolator: with two arguments the first must be a mesh "
                                "(scipy.spatial.Delaunay or meshio.Mesh), got "
                                f"{type(points).__name__}; or give points, simplices, values")
            simplices, values = None, simplices
        self._options = _search_options("LinearInterpolator", options)
        self._field = _Field("LinearInterpolator", points, simplices, values)
        self.fill_value = _fill("LinearInterpolator", fill_value)
        if method not in (None, "quadratic", "linear"):
            raise ValueError(f"LinearInterpolator: method must be 'quadratic' or 'linear', got {method!r}")
        self.method = method

    @property
    def points(self):
        return np.asarray(self._field.points)

    @property
    def simplices(self):
        return np.asarray(self._field.simplices)

    @property
    def values(self):
        field = self._field
        return field.table.reshape((field.table.shape[0],) + field.value_shape)

    def __call__(self, *args):
        """The interpolated values at the queries: shape
        ``queries.shape[:-1] + values.shape[1:]``, fill_value where a query
        lies in no simplex."""
        # The mesh's dimension: that of its simplices (points may carry a zero z).
        s = self.simplices
        ndim = s.shape[1] - 1 if s.ndim == 2 and s.shape[0] else self.points.shape[-1]
        queries = _query_array("LinearInterpolator", args, ndim)
        return self._field.evaluate("LinearInterpolator", queries, self.method, self.fill_value,
                                    self._options, keep=True)

    def __repr__(self):
        t = self.values
        return (f"halbrin.LinearInterpolator({self.points.shape[0]} points, "
                f"{self.simplices.shape[0]} simplices, values of shape {t.shape})")
