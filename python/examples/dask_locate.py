"""Locating many queries on a Dask cluster with halbrin.dask.

The queries are a Dask array in chunks of rows; halbrin.dask.locate searches
each chunk in the whole mesh, on the cluster's workers. The mesh is one node
of the task graph, which the cluster sends to each worker once; each worker
prepares it once and searches its chunks with the GIL released.

Without --scheduler the script starts a cluster of worker processes on this
machine; with --scheduler ADDRESS it uses that running cluster, whose workers
must have the halbrin package installed (see docs/dask.md).

Each chunk's walk starts afresh instead of where the previous chunk's last
query ended, so the answers equal those of one call except where the starting
point decides: the script counts how many agree.

Run it from the build tree:

    PYTHONPATH=build/python /usr/bin/python3 python/examples/dask_locate.py --workers 4
"""
import argparse

import dask
import dask.array as da
import numpy as np
from distributed import Client, LocalCluster
from scipy.spatial import Delaunay

import halbrin
import halbrin.dask


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--points", type=int, default=2000, help="mesh vertices (default 2000)")
    parser.add_argument("--queries", type=int, default=100_000, help="queries (default 100000)")
    parser.add_argument("--chunk", type=int, default=10_000, help="rows per chunk (default 10000)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster (default 2)")
    parser.add_argument("--scheduler", help="address of a running cluster's scheduler, "
                                            "e.g. tcp://10.0.0.1:8786")
    args = parser.parse_args(argv)
    if args.chunk < 1:
        parser.error(f"--chunk must be at least 1, got {args.chunk}")

    rng = np.random.default_rng(1)
    tri = Delaunay(rng.random((args.points, 2)))
    queries = rng.random((args.queries, 2))
    lazy = da.from_array(queries, chunks=(args.chunk, -1))

    if args.scheduler:
        cluster, client = None, Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    with client:
        simplex, bary = dask.compute(*halbrin.dask.locate(tri.points, tri.simplices, lazy))
    if cluster is not None:
        cluster.close()

    one_call, _ = halbrin.locate(tri.points, tri.simplices, queries)
    scipy = tri.find_simplex(queries)
    print(f"{len(queries)} queries in {lazy.numblocks[0]} chunks: "
          f"{int((simplex >= 0).sum())} found, "
          f"{int((simplex == one_call).sum())} as in one call, "
          f"{int((simplex == scipy).sum())} as scipy's find_simplex")


if __name__ == "__main__":
    main()
