"""The Python peers: what a numpy user would reach for to locate points.

Each peer is set up once per mesh (that work is not timed) and then answers
`locate(queries)` for an array of queries, one per row. The simplex numbers it
returns are 0-based, -1 for "not found", numbered like the mesh's table.
"""

import os

import numpy as np

os.environ.setdefault("MPLBACKEND", "Agg")


class ScipyFind:
    """scipy `Delaunay.find_simplex`: the simplex only."""

    label = "scipy find_simplex"
    dims = (2, 3)

    def __init__(self, tri, mesh):
        self.tri = tri

    def locate(self, queries):
        return self.tri.find_simplex(queries)


class ScipyFindCoords:
    """scipy `find_simplex` plus barycentric coordinates from `transform`,
    as scipy's documentation shows them."""

    label = "scipy find_simplex + coords"
    dims = (2, 3)

    def __init__(self, tri, mesh):
        self.tri = tri
        self.dim = tri.points.shape[1]
        tri.transform  # computed on first use; keep that out of the timing

    def locate(self, queries):
        simplex = self.tri.find_simplex(queries)
        transform = self.tri.transform[simplex]
        partial = np.einsum("ijk,ik->ij", transform[:, :self.dim, :],
                            queries - transform[:, self.dim, :])
        coords = np.c_[partial, 1.0 - partial.sum(axis=1)]
        coords[simplex < 0] = np.nan
        return simplex, coords


class TrapezoidMap:
    """matplotlib `TrapezoidMapTriFinder` over the same triangles (2-D)."""

    label = "matplotlib TrapezoidMap"
    dims = (2,)

    def __init__(self, tri, mesh):
        from matplotlib.tri import TrapezoidMapTriFinder, Triangulation
        points = mesh.points
        self.triangulation = Triangulation(points[:, 0], points[:, 1], mesh.simplices)
        self.finder = TrapezoidMapTriFinder(self.triangulation)

    def locate(self, queries):
        return self.finder(queries[:, 0], queries[:, 1])


class TrapezoidMapCoords(TrapezoidMap):
    """matplotlib `TrapezoidMapTriFinder` plus barycentric coordinates of the
    triangle found, computed in numpy from its vertices (ratios of signed
    areas), as a user would."""

    label = "matplotlib TrapezoidMap + coords"

    def __init__(self, tri, mesh):
        super().__init__(tri, mesh)
        self.points = mesh.points
        self.triangles = mesh.simplices

    def locate(self, queries):
        simplex = self.finder(queries[:, 0], queries[:, 1])
        a, b, c = (self.points[self.triangles[simplex, k]] for k in range(3))
        area = _cross(b - a, c - a)
        coords = np.column_stack([_cross(b - queries, c - queries) / area,
                                  _cross(c - queries, a - queries) / area])
        coords = np.c_[coords, 1.0 - coords.sum(axis=1)]
        coords[simplex < 0] = np.nan
        return simplex, coords


def _cross(u, v):
    return u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]


class KDTreeNearest:
    """scipy `cKDTree.query(queries, workers=-1)` on a tree of the vertices
    built once: the nearest vertex, on every core."""

    label = "scipy cKDTree.query, all cores"
    dims = (2, 3)

    def __init__(self, tri, mesh):
        from scipy.spatial import cKDTree
        self.tree = cKDTree(mesh.points)

    def locate(self, queries):
        distance, vertex = self.tree.query(queries, workers=-1)
        return vertex, distance


PEERS = (ScipyFind, ScipyFindCoords, TrapezoidMap)
