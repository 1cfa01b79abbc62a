"""Locate points in a mesh with Dask: one search per chunk of queries.

The functions of :mod:`halbrin`, for queries in a Dask array chunked by rows:

    locate          enclosing simplex and barycentric coordinates
    find_simplex    enclosing simplex only
    nearest_vertex  nearest vertex, squared distance
    interpolate     values given at the vertices, at the queries

Each takes the mesh as arrays (or :class:`dask.delayed.Delayed` objects) and
the queries as an n-by-ndim Dask array, and returns Dask arrays chunked as the
queries' rows are. Nothing runs until they are computed; then every chunk of
rows is one call of the :mod:`halbrin` function of the same name, with the
whole mesh, on whatever scheduler computes them: threads, processes or a
``dask.distributed`` cluster. The mesh is one node of the task graph that
every chunk's task refers to, so a cluster sends it to each worker once, not
once per chunk.

With the defaults (the exact search) a chunk searches, in C++ with the GIL
released, the mesh that its process prepared once (a :class:`halbrin.Mesh`,
kept by the graph keys of the points and simplices, so the same mesh in
another compute is not prepared again), on the thread that runs its task:
``jobs=1`` unless given, since Dask runs the chunks in parallel already.
Which scheduler:

- one machine: the threaded scheduler, Dask's default for arrays (one
  thread per core). One process, one preparation, nothing sent between
  processes; the chunks' searches run in parallel on its threads.
- many machines: a ``dask.distributed`` cluster. Each worker process
  prepares the mesh once and searches its chunks on its threads; the
  queries go to the workers and the answers come back, which costs a good
  part of the search's time when both sit in the client (docs/dask.md,
  "Which scheduler"): load the queries on the workers and store the answers
  from there.
- the ``"processes"`` scheduler: not for this. Each compute starts new
  processes and ships the mesh with every task.

The walk alone (``complete=False``) is one module call per chunk, and the
host runs one module call at a time in a process: for it, many worker
processes of one thread each, not threads. Every worker needs the
:mod:`halbrin` package installed.

This module needs Dask (``dask.array``); ``import halbrin`` does not.

>>> import numpy as np
>>> import dask.array as da
>>> import halbrin.dask
>>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
>>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
>>> queries = da.from_array(np.array([[0.75, 0.25], [0.25, 0.5], [2., 2.]]), chunks=(2, 2))
>>> halbrin.dask.find_simplex(points, simplices, queries).compute()
array([ 0,  1, -1])
"""

import collections
import functools
import inspect
import math
import operator
import threading

try:
    import dask
    import dask.array as da
    from dask.base import tokenize
    from dask.delayed import Delayed
    from dask.highlevelgraph import HighLevelGraph
except ImportError as e:
    raise ImportError(
        f"halbrin.dask needs Dask with dask.array (Debian: python3-dask; pip: dask[array]), "
        f"which cannot be imported: {e}", name=e.name, path=e.path) from e

import numpy as np

import halbrin

from halbrin import _interpolate

__all__ = ["find_simplex", "interpolate", "locate", "nearest_vertex"]

# Per function: the outputs of the eager call, in order, as (name prefix of
# the Dask array, dtype, whether it has a column per vertex of a simplex).
_OUTPUTS = {
    "locate": (("halbrin-locate-simplex", np.int64, False),
               ("halbrin-locate-barycentric", np.float64, True)),
    "find_simplex": (("halbrin-find-simplex", np.int64, False),),
    "nearest_vertex": (("halbrin-nearest-vertex", np.int64, False),
                       ("halbrin-nearest-squared-distance", np.float64, False)),
}


# The meshes this process prepared for the exact search, by the graph keys of
# the points and simplices they came from. A key names one value for good
# (Dask's rule), so a worker that gets the same mesh again, for another
# chunk or another compute, finds it here: it prepares each mesh once, not
# once per chunk or per compute. The few most recent are kept.
_prepared = collections.OrderedDict()
_prepared_lock = threading.Lock()
_PREPARED_KEPT = 4


def _prepared_mesh(keys, points, simplices):
    """The halbrin.Mesh of points and simplices, the values of the graph keys
    keys, prepared at most once per process for those keys; None when they
    are not a mesh (the eager call then says what is wrong)."""
    with _prepared_lock:
        mesh = _prepared.get(keys)
        if mesh is not None:
            _prepared.move_to_end(keys)
            return mesh
    try:
        mesh = halbrin.Mesh(points, simplices)
    except (halbrin.Error, TypeError, ValueError):
        return None
    with _prepared_lock:
        _prepared[keys] = mesh
        while len(_prepared) > _PREPARED_KEPT:
            _prepared.popitem(last=False)
    return mesh


def _run_chunk(function, options, shared_keys, *arguments):
    """One chunk's task: one call of the public function of that name on the
    shared arguments (the values of the graph keys shared_keys) and the
    chunk's queries (the last argument), its outputs as a tuple of plain
    arrays (a Completed index array's count belongs to the chunk, not to the
    whole result). The exact search runs on the mesh this process prepared
    for the shared arguments' keys."""
    # Dask runs the chunks in parallel already: the searches of one chunk
    # run in the worker that runs its task, unless the caller asked for jobs.
    options = {"jobs": 1, **options}
    mesh = None
    # Options the exact search does not take, or bad ones, go to the eager
    # call, which says what is wrong.
    if (function in _OUTPUTS and len(arguments) == 3 and options.get("complete") in (None, True)
            and options.get("order", "spatial") in ("input", "spatial") and set(options) <= {"complete", "order", "jobs"}):
        mesh = _prepared_mesh(shared_keys, arguments[0], arguments[1])
    if mesh is not None:
        result = getattr(mesh, function)(arguments[2], jobs=options["jobs"])
    else:
        result = getattr(halbrin, function)(*arguments, **options)
    outputs = result if isinstance(result, tuple) else (result,)
    return tuple(np.asarray(out) for out in outputs)


def _shared(x, what):
    """x as one node of the task graph: a Delayed as it is, anything else
    wrapped whole, without looking inside it. Nested lists become an array
    here when they can; the eager function checks everything else when the
    chunks run."""
    if isinstance(x, Delayed):
        return x
    if isinstance(x, (list, tuple)):
        try:
            x = np.asarray(x)
        except ValueError:  # ragged: the eager function reports it
            pass
    return dask.delayed(x, name=f"halbrin-{what}-{tokenize(x)}", pure=True, traverse=False)


def _row_chunks(where, queries):
    """queries as a 2-D Dask array with all its columns in one chunk."""
    if not isinstance(queries, da.Array):
        raise TypeError(
            f"{where}: queries must be a Dask array, got {type(queries).__name__}; make one "
            "with dask.array.from_array(queries, chunks=(rows, -1))")
    if queries.ndim != 2:
        raise ValueError(
            f"{where}: queries must be a 2-D Dask array with one query per row, "
            f"got shape {queries.shape}")
    if math.isnan(queries.shape[1]):
        raise ValueError(f"{where}: queries must have a known number of columns")
    if len(queries.chunks[1]) > 1:
        queries = queries.rechunk({1: -1})
    return queries


def _corners(simplices, queries):
    """The number of barycentric coordinates per query: the simplices' width,
    which the eager function keeps (points of three columns under triangles
    are a 2-D mesh, whose queries may have a third column of zeros). NaN,
    unknown until computed, for simplices given as a Delayed or a Future; the
    queries' width + 1 for simplices that are no table, which the eager
    function refuses when the chunks run."""
    if isinstance(simplices, Delayed):
        return math.nan
    if isinstance(simplices, (list, tuple)):
        try:
            simplices = np.asarray(simplices)
        except ValueError:  # ragged
            return queries.shape[1] + 1
    shape = getattr(simplices, "shape", None)
    if not isinstance(shape, tuple):  # a Future, or another handle of data elsewhere
        return math.nan
    return shape[1] if len(shape) == 2 else queries.shape[1] + 1


def _lazy(function, points, simplices, queries, options):
    """The Dask arrays of function's outputs over the row chunks of queries."""
    where = f"halbrin.dask.{function}"
    eager = getattr(halbrin, function)
    try:  # an unknown keyword is refused now, not when the chunks run
        inspect.signature(eager).bind(points, simplices, queries, **options)
    except TypeError as e:
        raise TypeError(f"{where}: {e}") from None
    queries = _row_chunks(where, queries)
    outputs = [(prefix, dtype, (_corners(simplices, queries),) if per_vertex else ())
               for prefix, dtype, per_vertex in _OUTPUTS[function]]
    return _graph(function, [(points, "points"), (simplices, "simplices")], queries, options,
                  outputs)


def _graph(function, shared, queries, options, outputs):
    """The Dask arrays of outputs ((name prefix, dtype, shape of a query's
    answer) each) of one call of function per row chunk of queries, with the
    shared arguments ((value, what) each) before the chunk's queries."""
    mesh = [_shared(x, what) for x, what in shared]
    token = tokenize(function, options, *(m.key for m in mesh), queries.name)
    call = f"{outputs[0][0]}-call-{token}"
    # The keys go in the partial, where Dask does not replace them by values.
    run = functools.partial(_run_chunk, function, options, tuple(m.key for m in mesh))
    rows = queries.chunks[0]
    calls = {(call, i): (run, *(m.key for m in mesh), (queries.name, i, 0))
             for i in range(len(rows))}
    graph = HighLevelGraph.from_collections(call, calls, dependencies=[*mesh, queries])
    arrays = []
    for position, (prefix, dtype, trailing) in enumerate(outputs):
        name = f"{prefix}-{token}"
        block = (0,) * len(trailing)
        picks = {(name, i, *block): (operator.getitem, (call, i), position)
                 for i in range(len(rows))}
        chunks = (rows, *((n,) for n in trailing))
        layers = {**graph.layers, name: picks}
        dependencies = {**graph.dependencies, name: {call}}
        arrays.append(da.Array(HighLevelGraph(layers, dependencies), name, chunks,
                               meta=np.empty((0,) * len(chunks), dtype=dtype)))
    return tuple(arrays) if len(arrays) > 1 else arrays[0]


def locate(points, simplices, queries, **options):
    """Find the simplex that encloses each query, with barycentric coordinates,
    one :func:`halbrin.locate` call per chunk of rows.

    Parameters
    ----------
    points : array_like or Delayed, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row.
    simplices : array_like of int or Delayed, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`.
    queries : dask.array.Array, shape (nqueries, ndim)
        The queries, one per row, in chunks of rows of any sizes. Columns
        split into several chunks are joined into one first.
    **options
        Keyword arguments of :func:`halbrin.locate`, passed to every chunk's
        call: ``complete``, ``order``. What is not given takes that
        function's default (the curve order and the exact search);
        ``order="input", complete=False`` runs the walk alone.

    Returns
    -------
    simplex : dask.array.Array of int64, shape (nqueries,)
        Index of the simplex that holds each query, -1 where the search found
        none; chunked as the rows of `queries`.
    barycentric : dask.array.Array of float64, shape (nqueries, ndim+1)
        Barycentric coordinates of each query with respect to the vertices of
        its simplex; NaN where `simplex` is -1. Its width is that of
        `simplices`; for simplices given as a Delayed (or a Future) it is
        unknown (NaN) until computed.

    Raises
    ------
    TypeError
        `queries` is not a Dask array, or an option is not a keyword of
        :func:`halbrin.locate`.
    ValueError
        `queries` is not 2-D.
    Error
        When computed: whatever :func:`halbrin.locate` raises for a chunk (as
        do its TypeError and ValueError), for instance queries of another
        dimension than the points.

    See Also
    --------
    halbrin.locate : the same search in one call; its Notes describe it.
    find_simplex, nearest_vertex

    Notes
    -----
    Each chunk's answers are those of :func:`halbrin.locate` on that chunk's
    rows alone, on any scheduler and however many workers a cluster has. The
    whole equals one call over all queries except where the walk's starting
    point decides: each chunk's walk starts afresh, so a query on a face
    that two simplices share, or one that the walk can miss, may get another
    answer at the start of a chunk (the exact search, on by default, finds
    every query inside the mesh either way). In the default curve order each
    chunk is sorted on its own.

    Computing both outputs together makes one call per chunk; computing them
    one after the other makes two. The module's warnings are given where a
    chunk runs: in this process with the threaded or synchronous scheduler, in
    a worker's log on a cluster. With ``complete=True`` the index array is a
    plain int64 array: the count of completed queries is not kept.

    Examples
    --------
    >>> import numpy as np
    >>> import dask
    >>> import dask.array as da
    >>> import halbrin.dask
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> queries = da.from_array(np.array([[0.75, 0.25], [0.25, 0.5], [2., 2.]]),
    ...                         chunks=(2, 2))
    >>> simplex, bary = halbrin.dask.locate(points, simplices, queries)
    >>> simplex
    dask.array<halbrin-locate-simplex, shape=(3,), dtype=int64, chunksize=(2,), chunktype=numpy.ndarray>
    >>> s, b = dask.compute(simplex, bary)
    >>> s
    array([ 0,  1, -1])
    >>> b
    array([[0.25, 0.5 , 0.25],
           [0.5 , 0.25, 0.25],
           [ nan,  nan,  nan]])
    """
    return _lazy("locate", points, simplices, queries, options)


def find_simplex(points, simplices, queries, **options):
    """Find the simplex that encloses each query, one
    :func:`halbrin.find_simplex` call per chunk of rows.

    Parameters
    ----------
    points : array_like or Delayed, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row.
    simplices : array_like of int or Delayed, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`.
    queries : dask.array.Array, shape (nqueries, ndim)
        The queries, one per row, in chunks of rows of any sizes.
    **options
        Keyword arguments of :func:`halbrin.find_simplex` (``complete``,
        ``order``), passed to every chunk's call; what is not given takes
        that function's default.

    Returns
    -------
    simplex : dask.array.Array of int64, shape (nqueries,)
        Index of the simplex that holds each query, -1 where the search found
        none; chunked as the rows of `queries`.

    Raises
    ------
    TypeError
        `queries` is not a Dask array, or an option is not a keyword of
        :func:`halbrin.find_simplex`.
    ValueError
        `queries` is not 2-D.
    Error
        When computed: whatever :func:`halbrin.find_simplex` raises for a
        chunk.

    See Also
    --------
    halbrin.find_simplex : the same search in one call.
    locate : its Notes say how chunks answer.

    Examples
    --------
    >>> import numpy as np
    >>> import dask
    >>> import dask.array as da
    >>> import halbrin.dask
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> queries = da.from_array(np.array([[0.75, 0.25], [0.25, 0.5], [2., 2.]]),
    ...                         chunks=(1, 2))
    >>> halbrin.dask.find_simplex(points, simplices, queries).compute(scheduler="sync")
    array([ 0,  1, -1])
    """
    return _lazy("find_simplex", points, simplices, queries, options)


def nearest_vertex(points, simplices, queries, **options):
    """Find the vertex nearest to each query, one
    :func:`halbrin.nearest_vertex` call per chunk of rows.

    Parameters
    ----------
    points : array_like or Delayed, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row.
    simplices : array_like of int or Delayed, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`.
    queries : dask.array.Array, shape (nqueries, ndim)
        The queries, one per row, in chunks of rows of any sizes.
    **options
        Keyword arguments of :func:`halbrin.nearest_vertex` (``complete``,
        ``order``), passed to every chunk's call; what is not given takes
        that function's default.

    Returns
    -------
    vertex : dask.array.Array of int64, shape (nqueries,)
        Index into `points` of the vertex found for each query; -1 only when
        `simplices` is empty.
    squared_distance : dask.array.Array of float64, shape (nqueries,)
        Squared Euclidean distance from each query to its vertex.

    Raises
    ------
    TypeError
        `queries` is not a Dask array, or an option is not a keyword of
        :func:`halbrin.nearest_vertex`.
    ValueError
        `queries` is not 2-D.
    Error
        When computed: whatever :func:`halbrin.nearest_vertex` raises for a
        chunk.

    See Also
    --------
    halbrin.nearest_vertex : the same walk in one call.
    locate : its Notes say how chunks answer.

    Notes
    -----
    Each chunk's walk starts afresh; with the exact search (the default), or
    on a Delaunay mesh, every answer is a nearest vertex all the same, and
    only the choice among equally near vertices can depend on where the
    chunks begin.

    Examples
    --------
    >>> import numpy as np
    >>> import dask
    >>> import dask.array as da
    >>> import halbrin.dask
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> queries = da.from_array(np.array([[0.9, 0.2], [0.2, 3.]]), chunks=(1, 2))
    >>> vertex, d2 = halbrin.dask.nearest_vertex(points, simplices, queries)
    >>> dask.compute(vertex, d2)
    (array([1, 2]), array([0.05, 4.04]))
    """
    return _lazy("nearest_vertex", points, simplices, queries, options)


def interpolate(points, simplices, values, queries=None, *, method="linear",
                fill_value=np.nan, **options):
    """Interpolate values given at the mesh's vertices at the queries, one
    :func:`halbrin.interpolate` call per chunk of rows.

    Parameters
    ----------
    points : array_like or Delayed, shape (npoints, ndim)
        Coordinates of the mesh's vertices, one vertex per row. Or a mesh
        object, followed by the values and the queries alone, as in
        :func:`halbrin.interpolate`.
    simplices : array_like of int or Delayed, shape (nsimplex, ndim+1)
        The simplices, one per row, as 0-based indices into `points`.
    values : array_like, shape (npoints,) or (npoints, k)
        The field at each vertex (or, with a ``meshio.Mesh``, the name or
        names of its point data). Not a Delayed: the shape of the result
        depends on it.
    queries : dask.array.Array, shape (nqueries, ndim)
        The queries, one per row, in chunks of rows of any sizes.
    method, fill_value, **options
        The keyword arguments of :func:`halbrin.interpolate` (``method``,
        ``fill_value``, ``complete``, ``order``), passed to every chunk's call.

    Returns
    -------
    interpolated : dask.array.Array of float64, shape (nqueries,) or (nqueries, k)
        The values at the queries, chunked as the rows of `queries`.

    Raises
    ------
    TypeError
        `queries` is not a Dask array, or an option is not one of
        :func:`halbrin.interpolate`'s.
    ValueError
        `queries` is not 2-D, or `method` is not one of its values.
    Error
        At once: `values` is not a table of numbers with one row per point
        (its rows are counted when the chunks run if `points` is a Delayed).
        When computed: whatever :func:`halbrin.interpolate` raises for a
        chunk.

    See Also
    --------
    halbrin.interpolate : the same in one call.
    locate : its Notes say how chunks answer.

    Examples
    --------
    >>> import numpy as np
    >>> import dask.array as da
    >>> import halbrin.dask
    >>> points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
    >>> simplices = np.array([[0, 1, 3], [0, 3, 2]])
    >>> f = np.column_stack([1 + points @ [2., 3.], points[:, 0]])
    >>> queries = da.from_array(np.array([[0.5, 0.5], [0.25, 0.75], [2., 2.]]), chunks=(2, 2))
    >>> g = halbrin.dask.interpolate(points, simplices, f, queries)
    >>> g
    dask.array<halbrin-interpolate, shape=(3, 2), dtype=float64, chunksize=(2, 2), chunktype=numpy.ndarray>
    >>> g.compute()
    array([[3.5 , 0.5 ],
           [3.75, 0.25],
           [ nan,  nan]])
    """
    where = "halbrin.dask.interpolate"
    if queries is None:
        if not _interpolate._is_mesh(points):
            raise TypeError(f"{where}: with three arguments the first must be a mesh "
                            f"(scipy.spatial.Delaunay or meshio.Mesh), got "
                            f"{type(points).__name__}; or give points, simplices, values, queries")
        points, simplices, values, queries = points, None, simplices, values
    if isinstance(values, Delayed):
        raise TypeError(f"{where}: values must be an array, not a Delayed: the shape of the "
                        "result depends on it")
    options = _interpolate._search_options(where, options)
    if method not in _interpolate._METHODS:
        raise ValueError(f"{where}: method must be 'linear' or 'nearest', got {method!r}")
    options.update(method=method, fill_value=_interpolate._fill(where, fill_value))
    queries = _row_chunks(where, queries)
    if isinstance(points, Delayed) or isinstance(simplices, Delayed):
        table, value_shape = _interpolate._values_table(where, values, np.shape(values)[0]
                                                        if np.ndim(values) else 0)
    else:
        field = _interpolate._Field(where, points, simplices, values)
        points, simplices = field.points, field.simplices
        table, value_shape = field.table, field.value_shape
    values = table.reshape(table.shape[:1] + value_shape)
    return _graph("interpolate", [(points, "points"), (simplices, "simplices"),
                                  (values, "values")],
                  queries, options, [("halbrin-interpolate", np.float64, value_shape)])
