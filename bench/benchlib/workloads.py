"""The benchmark workloads: Delaunay meshes of uniform random points and query
sets inside their hulls, generated once with fixed seeds and cached on disk.

A mesh `d2_n100000` is 100000 uniform random vertices in the unit square, its
Delaunay triangulation (scipy), and, when asked for, a set of query points drawn
uniformly inside the hull in two orders: "coherent" (sorted along a Hilbert
curve) and "random" (the same points shuffled). The C++ programs read the
binary matrix files described below; the command-line comparison reads text
files of the same data.

Binary matrix file (little endian): the 4 bytes b"HBM1", int32 rows, int32
cols, int32 0, then rows*cols float64 in column-major order. Files per mesh:

    points.bin      dim x numPoints, one vertex per column
    simplices.bin   numSimplices x dim+1, 1-based vertex numbers
    queries_<order>.bin   dim x numQueries
    found_<order>.bin     1 x numQueries, scipy's 1-based simplex per query
"""

import json
import os
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from scipy.spatial import Delaunay

from .hilbert import hilbert_order

MAGIC = b"HBM1"
HEADER_BYTES = 16
# Bumped whenever generation changes, so stale caches are rebuilt.
FORMAT_VERSION = 1
ORDERS = ("coherent", "random")


def write_matrix(path, matrix):
    """Writes a 2-D array as a binary matrix file (column-major)."""
    matrix = np.asarray(matrix, dtype="<f8")
    if matrix.ndim != 2:
        raise ValueError(f"{path}: expected a 2-D array, got {matrix.ndim}-D")
    rows, cols = matrix.shape
    tmp = Path(str(path) + ".part")
    with open(tmp, "wb") as f:
        f.write(MAGIC)
        f.write(np.array([rows, cols, 0], dtype="<i4").tobytes())
        f.write(np.asfortranarray(matrix).tobytes(order="F"))
    os.replace(tmp, path)


def read_matrix(path):
    """Reads a binary matrix file back into a (rows, cols) float64 array."""
    with open(path, "rb") as f:
        header = f.read(HEADER_BYTES)
        if len(header) != HEADER_BYTES or header[:4] != MAGIC:
            raise ValueError(f"{path}: not a binary matrix file")
        rows, cols, _ = np.frombuffer(header[4:], dtype="<i4")
        data = np.fromfile(f, dtype="<f8")
    if data.size != int(rows) * int(cols):
        raise ValueError(f"{path}: {data.size} values for a {rows}x{cols} matrix")
    return data.reshape((int(cols), int(rows))).T


def mesh_name(dim, num_points):
    return f"d{dim}_n{num_points}"


def seed_for(dim, num_points, stream):
    """Fixed seed of one random stream (0: vertices, 1: queries) of a mesh."""
    return [20240501, dim, num_points, stream]


def uniform_queries_in_hull(tri, count, rng):
    """`count` uniform points of the unit box that lie in the triangulation's
    hull, in Hilbert order, with scipy's 0-based simplex for each. Candidates
    are located in Hilbert order so that scipy's walk stays short, and kept in
    the order drawn, so that the first `count` of them are a uniform sample."""
    dim = tri.points.shape[1]
    kept, simplices = [], []
    have = 0
    while have < count:
        batch = rng.random((int((count - have) * 1.05) + 1000, dim))
        order = hilbert_order(batch)
        found = np.empty(len(batch), dtype=np.int64)
        found[order] = tri.find_simplex(batch[order])
        inside = found >= 0
        kept.append(batch[inside])
        simplices.append(found[inside])
        have += int(inside.sum())
    queries = np.concatenate(kept)[:count]
    found = np.concatenate(simplices)[:count]
    order = hilbert_order(queries)
    return queries[order], found[order]


@dataclass
class Mesh:
    """One cached mesh and its query sets; arrays load on first use."""

    directory: Path
    dim: int
    num_points: int
    num_queries: int
    num_simplices: int = 0
    _cache: dict = field(default_factory=dict, repr=False)

    @property
    def name(self):
        return mesh_name(self.dim, self.num_points)

    def path(self, stem):
        return self.directory / f"{stem}.bin"

    def _load(self, stem):
        if stem not in self._cache:
            self._cache[stem] = read_matrix(self.path(stem))
        return self._cache[stem]

    @property
    def points(self):
        """numPoints x dim, one vertex per row."""
        return self._load("points").T

    @property
    def simplices(self):
        """numSimplices x dim+1, 0-based vertex numbers (int)."""
        return self._load("simplices").astype(np.int64) - 1

    def queries(self, order):
        """numQueries x dim, one query per row, in the given order."""
        return self._load(f"queries_{order}").T

    def found(self, order):
        """scipy's 0-based simplex for each query, in the given order."""
        return self._load(f"found_{order}")[0].astype(np.int64) - 1

    def text_files(self):
        """Text copies (points, simplices, queries per order) for the command
        line; written on first use."""
        files = {
            "points": self.directory / "points.txt",
            "simplices": self.directory / "simplices.txt",
        }
        files.update({o: self.directory / f"queries_{o}.txt" for o in ORDERS})
        if all(p.exists() for p in files.values()):
            return files
        _write_text(files["points"], self.points, "%.17g")
        _write_text(files["simplices"], self.simplices + 1, "%d")
        for order in ORDERS:
            _write_text(files[order], self.queries(order), "%.17g")
        return files


def _write_text(path, matrix, fmt):
    tmp = Path(str(path) + ".part")
    np.savetxt(tmp, matrix, fmt=fmt, delimiter=" ")
    os.replace(tmp, path)


def ensure_mesh(cache, dim, num_points, num_queries, log=print):
    """The cached mesh, generated first when it is missing or stale."""
    directory = Path(cache) / mesh_name(dim, num_points)
    stamp_path = directory / "stamp.json"
    wanted = {"version": FORMAT_VERSION, "dim": dim, "num_points": num_points}
    if stamp_path.exists():
        stamp = json.loads(stamp_path.read_text())
        # A mesh cached with more queries serves a request for fewer.
        if {k: stamp.get(k) for k in wanted} == wanted and stamp["num_queries"] >= num_queries:
            return Mesh(directory, dim, num_points, stamp["num_queries"], stamp["num_simplices"])
    directory.mkdir(parents=True, exist_ok=True)
    stamp_path.unlink(missing_ok=True)  # an interrupted run leaves no valid stamp
    log(f"generating {mesh_name(dim, num_points)} with {num_queries} queries ...")
    points = np.random.default_rng(seed_for(dim, num_points, 0)).random((num_points, dim))
    tri = Delaunay(points)
    write_matrix(directory / "points.bin", points.T)
    write_matrix(directory / "simplices.bin", tri.simplices + 1.0)
    if num_queries:
        rng = np.random.default_rng(seed_for(dim, num_points, 1))
        queries, found = uniform_queries_in_hull(tri, num_queries, rng)
        shuffle = rng.permutation(num_queries)
        for order, perm in (("coherent", slice(None)), ("random", shuffle)):
            write_matrix(directory / f"queries_{order}.bin", queries[perm].T)
            write_matrix(directory / f"found_{order}.bin", (found[perm] + 1.0)[None, :])
    stale = list(directory.glob("*.txt"))
    if not num_queries:
        stale += list(directory.glob("queries_*.bin")) + list(directory.glob("found_*.bin"))
    for path in stale:
        path.unlink()
    stamp = dict(wanted, num_queries=num_queries, num_simplices=int(tri.simplices.shape[0]))
    stamp_path.write_text(json.dumps(stamp))
    return Mesh(directory, dim, num_points, num_queries, stamp["num_simplices"])


def delaunay_of(mesh):
    """scipy's triangulation of the mesh's vertices, checked to be the cached
    one simplex for simplex, so that simplex numbers agree across methods."""
    tri = Delaunay(mesh.points)
    if not np.array_equal(tri.simplices, mesh.simplices):
        raise RuntimeError(f"{mesh.name}: scipy's triangulation differs from the cached one")
    return tri
