"""Hilbert-curve keys for points in 2-D and 3-D, vectorised over numpy arrays.

Queries sorted by these keys come one after the other along a space-filling
curve, so consecutive queries lie close together: the "coherent" order of the
benchmarks.

How it works: each coordinate is scaled to an integer grid of 2**bits cells per
axis. Skilling's transpose algorithm ("Programming the Hilbert curve", AIP
Conf. Proc. 707, 2004) turns the cell's axes into the transposed Hilbert index
in place, one bit plane at a time from the top; interleaving the transposed
words bit by bit, top plane first, gives the key. Consecutive keys name cells
that share a face, which is what the tests check.

    >>> hilbert_keys(np.array([[0, 0], [0, 1], [1, 1], [1, 0]]), bits=1)
    array([0, 1, 2, 3], dtype=uint64)
"""

import numpy as np

# Cells per axis, as a power of two. 2-D and 3-D keys then fit in 64 bits.
DEFAULT_BITS = 16


def grid_cells(points, bits=DEFAULT_BITS, lower=None, upper=None):
    """Integer cell of each point on a 2**bits grid over [lower, upper].

    The box defaults to the points' bounding box; points on its upper face
    fall in the last cell.
    """
    points = np.asarray(points, dtype=np.float64)
    lower = points.min(axis=0) if lower is None else np.asarray(lower, dtype=np.float64)
    upper = points.max(axis=0) if upper is None else np.asarray(upper, dtype=np.float64)
    extent = np.where(upper > lower, upper - lower, 1.0)
    side = float(1 << bits)
    cells = np.floor((points - lower) / extent * side)
    return np.clip(cells, 0, side - 1).astype(np.uint64)


def hilbert_keys(cells, bits=DEFAULT_BITS):
    """Hilbert index of each integer cell (rows of `cells`, values < 2**bits)."""
    cells = np.asarray(cells, dtype=np.uint64)
    count, dim = cells.shape
    if dim * bits > 64:
        raise ValueError(f"{dim} axes of {bits} bits do not fit a 64-bit key")
    x = [cells[:, i].copy() for i in range(dim)]
    one = np.uint64(1)

    # Undo the excess work of the Gray code, top bit plane first.
    q = one << np.uint64(bits - 1)
    while q > one:
        p = q - one
        for i in range(dim):
            high = (x[i] & q) != 0  # invert the low bits of x[0], else swap them with x[i]'s
            x[0] = np.where(high, x[0] ^ p, x[0])
            swap = np.where(high, np.uint64(0), (x[0] ^ x[i]) & p)
            x[0] ^= swap
            x[i] ^= swap
        q >>= one

    # Gray encode.
    for i in range(1, dim):
        x[i] ^= x[i - 1]
    flip = np.zeros(count, dtype=np.uint64)
    q = one << np.uint64(bits - 1)
    while q > one:
        flip = np.where((x[dim - 1] & q) != 0, flip ^ (q - one), flip)
        q >>= one
    for i in range(dim):
        x[i] ^= flip

    # Interleave the transposed words: plane by plane, axis 0 most significant.
    keys = np.zeros(count, dtype=np.uint64)
    for plane in range(bits - 1, -1, -1):
        for i in range(dim):
            keys = (keys << one) | ((x[i] >> np.uint64(plane)) & one)
    return keys


def hilbert_order(points, bits=DEFAULT_BITS):
    """Permutation that sorts `points` (one per row) along the Hilbert curve."""
    keys = hilbert_keys(grid_cells(points, bits), bits)
    return np.argsort(keys, kind="stable")
