"""Locate points in a mesh of triangles (2-D) or tetrahedra (3-D).

Functions in the conventions of :meth:`scipy.spatial.Delaunay.find_simplex`
(points and queries one per row, 0-based indices, -1 for "not found"):

    locate          enclosing simplex and barycentric coordinates
    find_simplex    enclosing simplex only
    nearest_vertex  nearest vertex, squared distance
    interpolate     values given at the vertices, at the queries

a mesh prepared once for many calls, with the same methods:

    Mesh            checked and indexed once; each search then costs time
                    in proportion to its queries, not to the mesh

and the module's own interface, for those who think in its terms:

    call            inputs and outputs as the host passes them

By default every query inside the mesh gets the lowest-numbered simplex that
holds it and every query its nearest vertex (the exact search of a prepared
mesh, on every core), the results in the order of the queries. Each function
prepares the mesh anew: for many calls on one mesh keep a :class:`Mesh`.
``order="input", complete=False`` gives instead the walk of the halbrin
module (the shared library the ``halbrin`` command loads, run inside the
stand-in KORVEX host), exactly what one :func:`call` over the queries in input
order gives. Searches release the GIL. Errors of the module or the host raise
:class:`halbrin.Error`; the module's warnings go through :mod:`warnings` as
:class:`halbrin.Warning`.

The module file is ``halbrin.so`` beside this package, or the file named by
the environment variable ``HALBRIN_MODULE``; it is loaded at the first call.
``halbrin.__version__`` is the project's version.

>>> import numpy as np
>>> import halbrin
>>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
>>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
>>> halbrin.find_simplex(points, simplices, [[0.75, 0.25], [0.25, 0.5], [2., 2.]])
array([ 0,  1, -1])
"""

import math
import operator
import os
import threading
import warnings as _warnings

import numpy as np

from . import _checks, _halbrin
from ._version import __version__

# halbrin.Warning is left out, so that "from halbrin import *" does not hide
# the built-in Warning.
__all__ = ["Completed", "Error", "LinearInterpolator", "Mesh", "call", "find_simplex", "interpolate", "locate",
           "module_file", "nearest_vertex"]


def __dir__():
    """The package's own names: what dir(halbrin) and completion offer, not
    the modules it imports."""
    return sorted(__all__ + ["Warning", "__version__"] + (["dask"] if "dask" in globals() else []))


class Error(ValueError):
    """Inputs that do not fit together, or a call that the module or the host
    refused.

    :func:`locate`, :func:`find_simplex` and :func:`nearest_vertex` check
    their inputs first and say what is wrong in 0-based terms, for example
    ``"locate: simplices[0, 2] = 3 is not a vertex index; the mesh has 3
    points, 0 to 2"``. Otherwise the message is the module's or the host's
    own, for example ``"X and XI must be in the same dimension."`` from
    :func:`call`.
    """


class Warning(UserWarning):  # noqa: A001 - the package's own warning category
    """A warning the module gave during a call.

    Each distinct text is reported once per call, however often the module
    gave it; for example ``"One or more points did not converge."``.
    """


class Completed(np.ndarray):
    """The index array of a call made with ``complete=True`` given explicitly
(the exact search runs by default too, and then returns a plain array).

    An int64 array like any other, with one more attribute:

    completed : int
        How many answers the exact search after the module's call supplied
        (:func:`locate`, :func:`find_simplex`: queries the walk left at -1
        that lie in a simplex) or changed (:func:`nearest_vertex`: queries
        for which some vertex is strictly nearer than the walk's).

    Arrays made from it (slices, arithmetic) are Completed arrays too, with
    ``completed`` None: the count belongs to the whole result only.

    >>> import numpy as np, halbrin
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.],
    ...                    [-100., -100.], [100., -100.], [0., 100.]])
    >>> simplex = halbrin.find_simplex(points, [[0, 1, 2], [3, 4, 5]],
    ...                                [[0.6, 0.6], [50., -50.]], complete=True)
    >>> simplex.completed
    2
    >>> simplex.tolist()
    [1, 1]
    """

    completed = None


# ---- The module file -------------------------------------------------------

_loaded = None
_loading = threading.Lock()


def module_file():
    """Return the path of the module file that calls use.

    That is the file named by the environment variable ``HALBRIN_MODULE`` when
    it is set and not empty, else ``halbrin.so`` in this package's directory.
    Once the first call has loaded the module, it stays loaded for the life of
    the process; later changes of the variable have no effect.

    >>> import os, halbrin
    >>> os.path.basename(halbrin.module_file())
    'halbrin.so'
    """
    if _loaded is not None:
        return _loaded.path
    return _halbrin.choose_module(os.path.join(os.path.dirname(__file__), "halbrin.so"))[0]


def _module():
    global _loaded
    with _loading:
        if _loaded is None:
            path, by_variable = _halbrin.choose_module(os.path.join(os.path.dirname(__file__), "halbrin.so"))
            # Made absolute now: a relative HALBRIN_MODULE names the file
            # from the directory of the first call, not of later ones.
            _loaded = _halbrin.Module(os.path.abspath(path), by_variable)
        return _loaded


def _report(error, warnings, depth):
    """Gives the warnings of a call, then raises its error, if any. Warnings
    are attributed to the user's line, which is depth frames above this
    function."""
    for text, _count in warnings:
        _warnings.warn(text, Warning, stacklevel=depth + 1)
    if error is not None:
        raise Error(error)


def _call_module(matrices, nargout, depth):
    """One module call: the outputs, one slot per requested output (None where
    the module set none); depth as for _report, from this function."""
    outputs, error, warnings = _module().call(matrices, nargout)
    _report(error, warnings, depth + 1)
    return outputs


# ---- The module's own interface --------------------------------------------

def _as_array(func, name, x):
    try:
        return np.asarray(x)
    except ValueError as e:  # nested sequences of unequal lengths
        raise TypeError(f"{func}: {name} is not a rectangular array: {e}") from None


# A bound on the number of outputs, so that a mistyped nargout cannot make the
# host allocate an enormous output table.
_MAX_NARGOUT = 4096


def _host_matrix(x, position):
    """x as the float64 column-major matrix the host takes: a scalar 1-by-1, a
    1-D array a 1-by-n row, a 2-D array as it is."""
    a = _as_array("call", f"input {position}", x)
    if a.dtype.kind not in "biuf":
        raise TypeError(
            f"call: input {position} has dtype {a.dtype}; inputs must hold real numbers")
    if a.ndim > 2:
        raise TypeError(
            f"call: input {position} has {a.ndim} dimensions, shape {a.shape}; "
            "inputs must be scalars, 1-D or 2-D arrays")
    return np.asfortranarray(a.reshape((1, -1) if a.ndim < 2 else a.shape), dtype=np.float64)


def call(*inputs, nargout=1):
    """Call the module with the host's own conventions.

    This is the module's interface as the host sees it, for those who think in
    its terms; :func:`locate`, :func:`find_simplex` and :func:`nearest_vertex`
    wrap it in scipy's conventions.

    Parameters
    ----------
    *inputs : array_like
        The module's inputs, normally four: ``X``, ``TRIANGLE``, ``XI`` and the
        mode. Any number may be given, so that the module's own checks of the
        argument count apply. Each becomes a float64 column-major matrix: a
        scalar a 1-by-1 matrix, a 1-D array a 1-by-n row, a 2-D array the
        matrix it is.

        ``X`` : ndim-by-npoints
            Vertex coordinates, one vertex per column.
        ``TRIANGLE`` : nsimplex-by-(ndim+1)
            Simplices, one per row, as 1-based vertex numbers.
        ``XI`` : ndim-by-nqueries
            Query coordinates, one query per column.
        mode : scalar
            0: enclosing simplex and barycentric coordinates; 1: nearest
            vertex and, with ``nargout=2``, the squared distance to it;
            2: enclosing simplex only.
    nargout : int, optional
        The number of outputs to ask for (default 1). The module accepts at
        most 2.

    Returns
    -------
    outputs : tuple of ndarray
        The outputs the module set, in order, each a 2-D float64 array:
        1-based simplex or vertex numbers (nqueries-by-1, NaN where none was
        found), then the barycentric coordinates ((ndim+1)-by-nqueries, mode 0)
        or the squared distances (nqueries-by-1, mode 1). An unset output
        before a set one is None; unset outputs at the end are left out.

    Raises
    ------
    Error
        The module or the host refused the call; the message is theirs.
    TypeError
        An input is not numeric or has more than two dimensions; the module is
        not called.
    ValueError
        ``nargout`` is negative or larger than 4096.
    OSError
        The module file cannot be loaded; the message names it.

    Warns
    -----
    Warning
        Each distinct warning text the module gave, once per call.

    See Also
    --------
    locate, find_simplex, nearest_vertex

    Examples
    --------
    One triangle, one query, mode 0:

    >>> import halbrin
    >>> X = [[0., 1., 0.],
    ...      [0., 0., 1.]]
    >>> index, coords = halbrin.call(X, [1, 2, 3], [[0.2], [0.2]], 0, nargout=2)
    >>> index
    array([[1.]])
    >>> coords
    array([[0.6],
           [0.2],
           [0.2]])

    The module checks its arguments itself:

    >>> halbrin.call(X, [1, 2, 3], [[0.2], [0.2]])
    Traceback (most recent call last):
        ...
    halbrin.Error: Not enough input arguments.
    """
    try:
        count = operator.index(nargout)
    except TypeError:
        raise TypeError(f"call: nargout must be an integer, got {type(nargout).__name__}") from None
    if not 0 <= count <= _MAX_NARGOUT:
        raise ValueError(f"call: nargout must be from 0 to {_MAX_NARGOUT}, got {count}")
    matrices = [_host_matrix(x, k) for k, x in enumerate(inputs, start=1)]
    outputs = _call_module(matrices, count, depth=2)
    while outputs and outputs[-1] is None:
        outputs.pop()
    return tuple(outputs)


# ---- scipy's conventions ---------------------------------------------------

# The search modes, as the binding names them.
_LOCATE, _NEAREST_VERTEX, _FIND_SIMPLEX = "locate", "nearest", "simplex"


def _real_array(func, name, x):
    a = _as_array(func, name, x)
    if a.dtype.kind not in "biuf":
        raise TypeError(f"{func}: {name} must hold real numbers, got dtype {a.dtype}")
    return a


def _points_by_column(a):
    """Rows of points as the host's dim-by-n column-major matrix. A C-ordered
    float64 array needs no copy: its transpose is that matrix already."""
    return np.ascontiguousarray(a, dtype=np.float64).T


def _simplex_table(func, simplices, npoints):
    """0-based simplex rows as the module's table of 1-based vertex numbers.

    The vertex indices are checked here, so that a bad one is reported in the
    caller's 0-based terms rather than the host's 1-based ones."""
    s = _as_array(func, "simplices", simplices)
    if s.dtype.kind not in "iu":
        raise TypeError(
            f"{func}: simplices must hold integer vertex indices, got dtype {s.dtype}")
    if s.ndim != 2:
        raise ValueError(
            f"{func}: simplices must be a 2-D array with one simplex per row, got shape {s.shape}")
    _checks.check_indices(func, s, npoints)
    return _host_numbers(s)


def _host_numbers(rows):
    """A table of 0-based indices (an integer array, one row each) as the
    host's matrix of 1-based numbers: float64, column-major, a copy."""
    table = rows.astype(np.float64, order="F")
    table += 1.0
    return table


_ORDERS = ("input", "spatial")


# The most threads a search takes, as the command's --jobs.
_MAX_JOBS = _halbrin.MAX_JOBS


def _jobs(func, jobs):
    """jobs as the binding takes it: 0 for None (the machine's cores)."""
    if jobs is None:
        return 0
    if isinstance(jobs, (bool, np.bool_)):
        raise TypeError(f"{func}: jobs must be an integer or None, got {type(jobs).__name__}")
    try:
        n = operator.index(jobs)
    except TypeError:
        raise TypeError(f"{func}: jobs must be an integer or None, got {type(jobs).__name__}") from None
    if not 1 <= n <= _MAX_JOBS:
        raise ValueError(f"{func}: jobs must be from 1 to {_MAX_JOBS} (or None), got {n}")
    return n


def _complete(func, complete):
    """complete as given: None, or a bool (numpy's too); anything else, a
    string such as "no" say, is a TypeError rather than taken as true."""
    if complete is None or isinstance(complete, (bool, np.bool_)):
        return complete
    raise TypeError(f"{func}: complete must be True, False or None, got {complete!r}")


def _search(func, mode, second, points, simplices, queries, complete, order, jobs=None):
    """The one search behind locate, find_simplex and nearest_vertex: the
    pipeline of the command line (face/search.h), which with order
    "spatial" hands the module the queries sorted along a Hilbert curve, and
    with complete runs the exact search after its call; the outputs come back
    in input order. complete None (the functions' default) runs the exact
    search as True does; order "input" with complete False is one module call
    over the queries in input order and nothing more, as call() makes it.

    Returns the module's two outputs (None for each when the mesh has no
    simplices, and for the second when it was not asked for), the shape of
    the query batch, the number of queries and the number of answers the
    exact search supplied or changed (None unless complete is given true)."""
    if not isinstance(order, str) or order not in _ORDERS:
        raise ValueError(f"{func}: order must be 'input' or 'spatial', got {order!r}")
    complete = _complete(func, complete)
    workers = _jobs(func, jobs)
    p = _real_array(func, "points", points)
    if p.ndim != 2:
        raise ValueError(
            f"{func}: points must be a 2-D array with one point per row, got shape {p.shape}")
    table = _simplex_table(func, simplices, p.shape[0])
    q = _real_array(func, "queries", queries)
    if q.ndim == 0:
        raise ValueError(f"{func}: queries must be an array of shape (..., ndim), got a scalar")
    batch = q.shape[:-1]
    count = math.prod(batch)
    flat = q.reshape(count, q.shape[-1])
    index, rest, completed, error, warnings = _module().search(
        _points_by_column(p), table, _points_by_column(flat), mode, second, order,
        complete is None or bool(complete), workers)
    _report(error, warnings, depth=3)
    return [index, rest], batch, count, None if complete is None else completed


def _indices(column, batch, limit, completed=None):
    """The module's 1-based numbers, NaN for none, as 0-based int64 with -1,
    by the C++ face's rule (only a whole number from 1 to limit, the count of
    what it numbers, names something); a Completed array when the exact
    search ran (completed not None)."""
    if column is None:
        index = np.full(batch, -1, dtype=np.int64)
    else:
        index = _halbrin.indices(column, limit).reshape(batch)
    if completed is None:
        return index
    index = index.view(Completed)
    index.completed = int(completed)
    return index


def locate(points, simplices, queries=None, *, complete=None, order="spatial", jobs=None):
    """Find the simplex that encloses each query, with barycentric coordinates.

    Parameters
    ----------
    points : array_like, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row. A third
        column that is 0 everywhere, under triangles, is dropped (and so is
        the queries' then). Or a mesh, :class:`scipy.spatial.Delaunay` or
        ``meshio.Mesh`` (its tetra cells, else its triangle cells, of any
        order through their corners), followed by the queries alone:
        ``locate(mesh, queries)``.
    simplices : array_like of int, shape (nsimplex, ndim+1)
        The simplices (triangles when ndim is 2, tetrahedra when it is 3), one
        per row, as 0-based indices into `points`; as
        :attr:`scipy.spatial.Delaunay.simplices`.
    queries : array_like, shape (..., ndim)
        Coordinates of the points to locate.
    complete : bool or None, optional
        The exact search of the mesh prepared for this call (a
        :class:`Mesh`): each query gets the lowest-numbered simplex that
        holds it by the module's own rule, with the coordinates the module
        gives for that simplex, -1 outside the mesh. None (the default) and
        True both run it; True also returns `simplex` as a
        :class:`Completed` array that counts the queries it placed. False
        runs the module's walk instead, which can miss queries inside the
        mesh.
    order : {"spatial", "input"}, optional
        With ``complete=False``, the order in which the walk takes the
        queries. "spatial" (the default) sorts them along a Hilbert curve
        first and puts the answers back in input order: much faster when the
        queries come in no spatial order (random points, say), since each
        walk starts where the previous one ended. It can change which
        simplex a query on a shared face gets, and whether a query that the
        walk misses is found. ``order="input", complete=False`` is one
        module call over the queries as given: exactly what :func:`call`
        answers. The exact search takes no order.
    jobs : int or None, optional
        The number of threads the search may use: None (the default) the
        machine's cores, 1 the calling thread alone. The answers are the same
        whatever `jobs` is.

    Returns
    -------
    simplex : ndarray of int64, shape (...)
        Index of the simplex that holds each query, -1 where the search found
        none (outside the mesh, or, with ``complete=False``, missed by the
        walk). With ``complete=True`` a :class:`Completed` array, whose
        ``completed`` says how many queries the exact search placed.
    barycentric : ndarray of float64, shape (..., ndim+1)
        Barycentric coordinates of each query with respect to the vertices of
        its simplex, in the order in which `simplices` lists them: a query q in
        simplex s is ``barycentric @ points[simplices[s]]``. NaN where
        `simplex` is -1.

    Raises
    ------
    Error
        The inputs do not fit together, checked before the module is called
        and said in 0-based terms: a vertex index that is not from 0 to
        npoints-1, simplices without ndim+1 vertices, queries of another
        dimension than the points, a vertex with a NaN or infinite coordinate
        that a simplex names, or no simplices while there are queries. Or the
        module or the host refused the call, in their words.
    TypeError
        An argument is not numeric, or `simplices` is not of an integer type.
    ValueError
        `points` or `simplices` is not 2-D, or `order` is not one of its
        values.

    Warns
    -----
    Warning
        ``"One or more points did not converge."`` when the walk used up its
        iteration budget; the result is then the best the walk reached.
        ``"Coordinates from ... are too far apart for any one scale ..."``
        when no one power of two keeps every squared distance in range (see
        "Coordinates far from 1" in docs/search.md).

    See Also
    --------
    find_simplex : the simplex only.
    nearest_vertex : the nearest vertex and its squared distance.
    scipy.spatial.Delaunay.find_simplex

    Notes
    -----
    The search walks the mesh rather than testing every simplex. For each
    query it tries the simplex where the previous query was found, then
    descends greedily from the previous query's nearest vertex to a vertex
    with no closer neighbour, then tests the simplices around that vertex and
    around its neighbours, nearest first. A query that lies in none of those
    gets -1 even when some other simplex holds it; this happens in meshes
    with holes or a concave outline, seldom in Delaunay triangulations. The
    exact search that follows by default finds those too: it puts the queries
    the walk missed into a grid, built once per call and only when the walk
    missed a query, and tests each simplex against those in its bounding box.

    A query on a face that two simplices share belongs to the one the walk
    tests first, so it can depend on the queries before it, and on `order`;
    so can whether a query that the walk misses is found. A query strictly
    inside one simplex gets the same simplex and coordinates in both orders
    wherever both find it. A query counts as inside when every coordinate is
    at least ``-(ndim+1) * sqrt(eps)``, so queries just outside by rounding
    are found.

    The arrays may be in C or Fortran order; a C-ordered float64 `points` or
    `queries` is passed to the module without a copy.

    Examples
    --------
    The unit square as two triangles:

    >>> import numpy as np
    >>> import halbrin
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> queries = np.array([[0.75, 0.25], [0.25, 0.5], [2., 2.]])
    >>> simplex, bary = halbrin.locate(points, simplices, queries)
    >>> simplex
    array([ 0,  1, -1])
    >>> bary
    array([[0.25, 0.5 , 0.25],
           [0.5 , 0.25, 0.25],
           [ nan,  nan,  nan]])

    The coordinates rebuild the queries that were found:

    >>> found = simplex >= 0
    >>> np.einsum("ij,ijk->ik", bary[found], points[simplices[simplex[found]]])
    array([[0.75, 0.25],
           [0.25, 0.5 ]])

    Two triangles far apart: the walk starts in the first and never reaches
    the second, so only the exact search finds the query there. The walk
    alone leaves it at -1:

    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.],
    ...                    [-100., -100.], [100., -100.], [0., 100.]])
    >>> simplices = np.array([[0, 1, 2], [3, 4, 5]])
    >>> halbrin.locate(points, simplices, [[50., -50.]], order="input", complete=False)[0]
    array([-1])
    >>> halbrin.locate(points, simplices, [[50., -50.]])[0]
    array([1])
    >>> simplex, bary = halbrin.locate(points, simplices, [[50., -50.]], complete=True)
    >>> simplex.tolist(), simplex.completed
    ([1], 1)
    >>> bary
    array([[0.125, 0.625, 0.25 ]])
    """
    points, simplices, queries = _checks.inputs("locate", points, simplices, queries)
    outputs, batch, count, completed = _search(
        "locate", _LOCATE, True, points, simplices, queries, complete, order, jobs)
    index, coords = outputs
    width = np.shape(points)[1] + 1
    if coords is None:
        bary = np.full((count, width), np.nan)
    else:
        bary = coords.T  # (ndim+1)-by-n column-major: n-by-(ndim+1) C order
    return _indices(index, batch, np.shape(simplices)[0], completed), bary.reshape(batch + (width,))


def find_simplex(points, simplices, queries=None, *, complete=None, order="spatial", jobs=None):
    """Find the simplex that encloses each query.

    The same search as :func:`locate`, without the barycentric coordinates.

    Parameters
    ----------
    points : array_like, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row; or a mesh
        object followed by the queries alone, as in :func:`locate`.
    simplices : array_like of int, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`; as
        :attr:`scipy.spatial.Delaunay.simplices`.
    queries : array_like, shape (..., ndim)
        Coordinates of the points to locate.
    complete : bool or None, optional
        Search the whole mesh for the queries the walk left at -1, as in
        :func:`locate`: by default (None) and with True; True also returns a
        :class:`Completed` array. False leaves the walk's answers alone.
    order : {"spatial", "input"}, optional
        The order in which the search takes the queries, as in
        :func:`locate`. Default "spatial". ``order="input", complete=False``
        gives exactly what :func:`call` gives.
    jobs : int or None, optional
        The number of threads, as in :func:`locate`. Default None.

    Returns
    -------
    simplex : ndarray of int64, shape (...)
        Index of the simplex that holds each query, -1 where the search found
        none. With ``complete=True`` a :class:`Completed` array, whose
        ``completed`` says how many queries the exact search placed.

    Raises
    ------
    Error
        The inputs do not fit together (as in :func:`locate`), or the module
        or the host refused the call.
    TypeError
        An argument is not numeric, or `simplices` is not of an integer type.
    ValueError
        `points` or `simplices` is not 2-D, or `order` is not one of its
        values.

    Warns
    -----
    Warning
        ``"One or more points did not converge."`` when the walk used up its
        iteration budget.
        ``"Coordinates from ... are too far apart for any one scale ..."``
        as for :func:`locate`.

    See Also
    --------
    locate : the simplex and the barycentric coordinates; its Notes describe
        the search.
    scipy.spatial.Delaunay.find_simplex

    Examples
    --------
    >>> import numpy as np
    >>> import halbrin
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> halbrin.find_simplex(points, simplices, [[0.75, 0.25], [0.25, 0.5], [2., 2.]])
    array([ 0,  1, -1])

    On a Delaunay triangulation from scipy, a batch of queries of shape
    (2, 2, ndim) gives a result of shape (2, 2), as scipy's own does:

    >>> from scipy.spatial import Delaunay
    >>> tri = Delaunay(points)
    >>> queries = np.array([[[0.1, 0.2], [0.9, 0.8]], [[0.5, 0.1], [3., 0.]]])
    >>> s = halbrin.find_simplex(tri.points, tri.simplices, queries)
    >>> s.shape
    (2, 2)
    >>> bool((s == tri.find_simplex(queries)).all())
    True

    The triangulation itself may stand for its points and simplices:

    >>> bool((halbrin.find_simplex(tri, queries) == s).all())
    True
    """
    points, simplices, queries = _checks.inputs("find_simplex", points, simplices, queries)
    outputs, batch, _, completed = _search(
        "find_simplex", _FIND_SIMPLEX, False, points, simplices, queries, complete, order, jobs)
    return _indices(outputs[0], batch, np.shape(simplices)[0], completed)


def nearest_vertex(points, simplices, queries=None, *, complete=None, order="spatial", jobs=None):
    """Find the vertex nearest to each query.

    Parameters
    ----------
    points : array_like, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row; or a mesh
        object followed by the queries alone, as in :func:`locate`.
    simplices : array_like of int, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`.
    queries : array_like, shape (..., ndim)
        Coordinates of the query points.
    complete : bool or None, optional
        After the walk, find for each query the nearest of the vertices that
        some simplex names; where it is strictly nearer than the walk's
        vertex it replaces it (the lowest-numbered among equally near ones).
        None (the default) and True both do; True also returns `vertex` as a
        :class:`Completed` array. False leaves the walk's vertex, which on a
        mesh that is not Delaunay need not be the nearest.
    order : {"spatial", "input"}, optional
        The order in which the walk takes the queries, as in :func:`locate`;
        it can change which vertex the walk reaches, and, among equally near
        vertices, which one is reported. Default "spatial".
        ``order="input", complete=False`` gives exactly what :func:`call`
        gives.
    jobs : int or None, optional
        The number of threads, as in :func:`locate`. Default None.

    Returns
    -------
    vertex : ndarray of int64, shape (...)
        Index into `points` of the vertex found for each query. With
        ``complete=True`` a :class:`Completed` array, whose ``completed``
        says how many vertices the exact search replaced.
    squared_distance : ndarray of float64, shape (...)
        Squared Euclidean distance from each query to its vertex; NaN where
        the query has a NaN coordinate.

    Raises
    ------
    Error
        The inputs do not fit together (as in :func:`locate`), or the module
        or the host refused the call.
    TypeError
        An argument is not numeric, or `simplices` is not of an integer type.
    ValueError
        `points` or `simplices` is not 2-D, or `order` is not one of its
        values.

    Warns
    -----
    Warning
        ``"One or more points did not converge."`` when the walk used up its
        iteration budget; the vertex is then the nearest one reached.
        ``"Coordinates from ... are too far apart for any one scale ..."``
        as for :func:`locate`; ``"A squared distance lies beyond the range of
        doubles at the coordinates' own scale ..."`` when a distance found on
        coordinates far from 1 cannot be held at their scale (inf, 0 or a
        rounded subnormal).

    See Also
    --------
    locate, scipy.spatial.cKDTree.query

    Notes
    -----
    The walk moves from vertex to neighbouring vertex (two vertices are
    neighbours when they share a simplex) while a neighbour is strictly
    closer, starting where the previous query's walk ended. It stops at a
    vertex with no closer neighbour. In a Delaunay triangulation that is the
    nearest vertex of all; in other meshes it need not be, and a vertex that
    lies in no simplex is never reached. Of equally near neighbours the walk
    keeps the one it met first. The exact search that follows by default
    makes the answer the nearest of all the vertices that some simplex names,
    on any mesh.

    Examples
    --------
    >>> import numpy as np
    >>> import halbrin
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> vertex, d2 = halbrin.nearest_vertex(points, simplices, [[0.9, 0.2], [0.2, 3.]])
    >>> vertex
    array([1, 2])
    >>> d2
    array([0.05, 4.04])
    """
    points, simplices, queries = _checks.inputs("nearest_vertex", points, simplices, queries)
    outputs, batch, count, completed = _search(
        "nearest_vertex", _NEAREST_VERTEX, True, points, simplices, queries, complete, order, jobs)
    index, dist = outputs
    if dist is None:
        dist = np.full(count, np.nan)
    return _indices(index, batch, np.shape(points)[0], completed), dist.reshape(batch)


class Mesh:
    """A mesh prepared once for many searches: checked, copied and indexed
    (cells of simplices, a k-d tree of its vertices) when made, so that each
    search costs time in proportion to its queries, not to the mesh.

    Keep one for repeated searches of one mesh, such as particles stepped
    through time; :func:`locate` and the other functions make one and ask it
    once. Its searches release the GIL and may run from many threads at
    once; it pickles as its points and simplices (a worker process builds
    its index once, on unpickling).

    Parameters
    ----------
    points : array_like, shape (npoints, ndim)
        As for :func:`locate`; or a :class:`scipy.spatial.Delaunay` or
        ``meshio.Mesh`` alone.
    simplices : array_like of int, shape (nsimplex, ndim+1)
        0-based vertex indices, one simplex per row.

    Examples
    --------
    >>> import numpy as np
    >>> import halbrin
    >>> mesh = halbrin.Mesh([[0., 0.], [1., 0.], [0., 1.], [1., 1.]], [[0, 1, 3], [0, 3, 2]])
    >>> simplex, bary = mesh.locate([[0.75, 0.25], [2., 2.]])
    >>> simplex
    array([ 0, -1])
    >>> mesh.locate([[0.75, 0.25]], hint=simplex[:1])[0]  # a particle that moved a little
    array([0])
    """

    def __init__(self, points, simplices=None):
        # A meshio mesh's triangle6/tetra10 nodes, for interpolate's quadratic weights.
        from ._interpolate import _quadratic_nodes
        self._order2 = _quadratic_nodes(points) if simplices is None else (None, [])
        if simplices is None:
            points, simplices, _ = _checks.inputs("Mesh", points, np.zeros((0, 1)), None)
        else:
            points, simplices, _ = _checks.inputs("Mesh", points, simplices, np.zeros((0, 0)))
        p = _real_array("Mesh", "points", points)
        if p.ndim != 2:
            raise ValueError(f"Mesh: points must be a 2-D array with one point per row, got shape {p.shape}")
        table = _simplex_table("Mesh", simplices, p.shape[0])
        if p.shape[1] < 1:
            raise Error("Mesh: the points need at least one coordinate")
        self._points = np.ascontiguousarray(p, dtype=np.float64)
        self._simplices = np.ascontiguousarray(simplices, dtype=np.int64)
        if table.shape[0] == 0:
            table = np.zeros((0, p.shape[1] + 1), order="F")
        self._prepared = _halbrin.Prepared(self._points.T, table)

    @property
    def points(self):
        """The vertices, one per row (float64)."""
        return self._points

    @property
    def simplices(self):
        """The simplices, 0-based vertex indices, one per row (int64)."""
        return self._simplices

    @property
    def ndim(self):
        return self._points.shape[1]

    @property
    def nbytes(self):
        """The bytes the prepared mesh holds: its copy of the mesh and its index."""
        return sum(self._prepared.bytes())

    def __reduce__(self):
        return (Mesh, (self._points, self._simplices))

    def __repr__(self):
        return f"halbrin.Mesh({self._points.shape[0]} points, {self._simplices.shape[0]} simplices, {self.ndim}-D)"

    def _search(self, func, mode, second, queries, jobs, hint=None):
        workers = _jobs(func, jobs)
        q = _real_array(func, "queries", queries)
        if q.ndim == 0:
            raise ValueError(f"{func}: queries must be an array of shape (..., ndim), got a scalar")
        dim = self.ndim
        q = _checks.fitted_queries(q, dim, dim + 1)
        batch = q.shape[:-1]
        count = math.prod(batch)
        _checks._checked(_halbrin.check_queries, func, count, q.shape[-1], dim, self._simplices.shape[0])
        flat = np.ascontiguousarray(q.reshape(count, dim), dtype=np.float64) if count else np.zeros((0, dim))
        if hint is not None:
            h = _as_array(func, "hint", hint)
            if h.dtype.kind not in "iu":
                raise TypeError(f"{func}: hint must hold integer simplex indices, got dtype {h.dtype}")
            if h.shape != batch:
                raise ValueError(f"{func}: hint must have the queries' shape {batch}, got {h.shape}")
            hint = np.ascontiguousarray(h.reshape(-1), dtype=np.int64)
        index, rest, _completed, error, warnings = _checks._checked(
            self._prepared.search, flat.T, mode, second, workers, hint, func)  # checks the hints
        _report(error, warnings, depth=3)
        index = np.full(batch, -1, dtype=np.int64) if index is None else index.reshape(batch)
        return index, rest, batch, count

    def locate(self, queries, *, hint=None, jobs=None):
        """The simplex that holds each query and its barycentric coordinates,
        as :func:`locate`; hint, optional, one simplex index (or -1) per
        query, such as each particle's simplex at the previous step: checked,
        and it never changes an answer, only the time (each search walks
        from its hint over shared faces; the first search with hints works
        the faces out once)."""
        index, coords, batch, count = self._search("locate", _LOCATE, True, queries, jobs, hint)
        width = self.ndim + 1
        bary = np.full((count, width), np.nan) if coords is None else coords.T
        return index, bary.reshape(batch + (width,))

    def find_simplex(self, queries, *, hint=None, jobs=None):
        """The simplex that holds each query, as :func:`find_simplex`."""
        return self._search("find_simplex", _FIND_SIMPLEX, False, queries, jobs, hint)[0]

    def nearest_vertex(self, queries, *, jobs=None):
        """The nearest vertex of each query and the squared distance to it,
        as :func:`nearest_vertex`."""
        index, dist, batch, count = self._search("nearest_vertex", _NEAREST_VERTEX, True, queries, jobs)
        if dist is None:
            dist = np.full(count, np.nan)
        return index, dist.reshape(batch)

    def interpolate(self, values, queries, *, method=None, fill_value=np.nan, jobs=None):
        """The values of fields given at the vertices, at the queries, as
        :func:`interpolate`: weighted by the barycentric coordinates
        (``method="linear"``), by the quadratic shape functions of a meshio
        mesh's triangle6/tetra10 cells (``"quadratic"``, their default), or
        the nearest vertex's (``"nearest"``)."""
        from ._interpolate import _mesh_interpolate
        return _mesh_interpolate(self, values, queries, method, fill_value, jobs)


from ._interpolate import LinearInterpolator, interpolate  # noqa: E402 - uses the above
