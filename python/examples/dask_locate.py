"""Locating many queries with Dask: one module call per chunk of queries.

The queries are split into chunks of rows and each chunk is one call of
halbrin.locate with the whole mesh. The mesh goes into the task graph once and
every chunk's task refers to it: the threaded scheduler shares it in memory,
the process scheduler pickles it along with each task, and a distributed
cluster sends it once to each worker that needs it.

Within one process the host runs one call at a time, so threads overlap only
the Python work around the calls; worker processes (scheduler="processes", or
a distributed cluster) each have a host of their own and run in parallel.

Each chunk starts its walk afresh, from the first simplex of the mesh, instead
of where the previous chunk's last query ended. The results equal those of one
call except where the walk's starting point matters: a query on a face shared
by two simplices may be given the other one, and a query that the local search
misses in one call may be found in the other (or the other way round).

Run it from the build tree:

    PYTHONPATH=build/python python3 python/examples/dask_locate.py
"""
import dask
import numpy as np

import halbrin


def locate_in_chunks(points, simplices, queries, chunk_size, scheduler="threads"):
    """halbrin.locate over the rows of queries in chunks of chunk_size rows,
    one module call per chunk, on the given Dask scheduler; returns (simplex,
    barycentric) for all queries, in order."""
    queries = np.asarray(queries)
    if chunk_size < 1:
        raise ValueError(f"chunk_size must be at least 1, got {chunk_size}")
    if len(queries) == 0:
        return halbrin.locate(points, simplices, queries)
    # One graph node each for the mesh, shared by every chunk's task.
    shared_points = dask.delayed(np.asarray(points), pure=True)
    shared_simplices = dask.delayed(np.asarray(simplices), pure=True)
    locate = dask.delayed(halbrin.locate, pure=True, nout=2)
    chunks = [locate(shared_points, shared_simplices, queries[i:i + chunk_size])
              for i in range(0, len(queries), chunk_size)]
    results = dask.compute(*chunks, scheduler=scheduler)
    return (np.concatenate([simplex for simplex, _ in results]),
            np.concatenate([bary for _, bary in results]))


def main():
    from scipy.spatial import Delaunay

    rng = np.random.default_rng(1)
    tri = Delaunay(rng.random((2000, 2)))
    queries = rng.random((100_000, 2))
    simplex, _ = locate_in_chunks(tri.points, tri.simplices, queries, chunk_size=10_000)
    one_call, _ = halbrin.locate(tri.points, tri.simplices, queries)
    scipy = tri.find_simplex(queries)
    print(f"{len(queries)} queries in chunks of 10000: {int((simplex >= 0).sum())} found, "
          f"{int((simplex == one_call).sum())} as in one call, "
          f"{int((simplex == scipy).sum())} as scipy's find_simplex")


if __name__ == "__main__":
    main()
