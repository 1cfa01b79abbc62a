#!/usr/bin/python3
"""Writes the seed inputs of the search target into corpus/search.

Each seed is the byte encoding (see search.cpp) of a small search worth
mutating: each mode on a 2-D square, the two triangles far apart that only the
exact search finds queries in, a 3-D cube, queries of 70 rows against the
square in spatial order (which once overflowed the order's array of 64 axes), a
mesh of 70 dimensions, a failing host operation, and the square and the cube
with their coordinates scaled by 2^520 and 2^-570, where squared distances
overflow and underflow. Run it again after the decoding in search.cpp changes.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SECOND, SPATIAL, COMPLETE = 1, 2, 4


# The last byte of a scaled seed: kExponents[byte % 8] with byte % 16 >= 8.
SCALE_2_520, SCALE_2_MINUS_570 = 8, 9


def search(dim, points, simplices, queries, mode, options, query_rows=None, faults=None, scale=None):
    """points/queries: lists of coordinate tuples in quarters; simplices: 1-based."""
    b = [dim] if dim < 4 else [6, dim - 60]
    b += [len(points), len(simplices)]
    b += [1]                              # a table of dim+1 columns
    if query_rows is None:
        b += [1]                          # queries of dim rows
    else:
        b += [0, query_rows - 64, 0, 2]   # 64 + (query_rows - 64) rows
    b += [1, len(queries)]
    for p in points:                      # X, column-major: one vertex per column
        for k in range(dim):
            b += [1, p[k % len(p)]]
    for col in range(dim + 1):            # TRIANGLE, column-major
        for s in simplices:
            b += [1, s[col] - 1]
    rows = dim if query_rows is None else query_rows
    for q in queries:
        for k in range(rows):
            b += [1, q[k % len(q)]]
    b += [options, mode]
    b += [0, faults] if faults is not None else [1]
    b += [2]                              # no memory limit, no debug memory
    if scale is not None:
        b += [scale]                      # every coordinate times a power of two
    return bytes(b)


SQUARE = dict(dim=2, points=[(0, 0), (4, 0), (4, 4), (0, 4)], simplices=[(1, 2, 3), (1, 3, 4)],
              queries=[(1, 3), (2, 2), (16, 16), (3, 1)])
FAR = dict(dim=2, points=[(0, 0), (4, 0), (0, 4), (12, 12), (16, 12), (12, 16)],
           simplices=[(1, 2, 3), (4, 5, 6)], queries=[(13, 13), (1, 1), (14, 13)])
CUBE = dict(dim=3, points=[(0, 0, 0), (4, 0, 0), (0, 4, 0), (4, 4, 0), (0, 0, 4), (4, 0, 4),
                           (0, 4, 4), (4, 4, 4)],
            simplices=[(1, 2, 4, 8), (1, 2, 6, 8), (1, 3, 4, 8), (1, 3, 7, 8), (1, 5, 6, 8),
                       (1, 5, 7, 8)],
            queries=[(1, 1, 1), (3, 2, 1), (8, 0, 0)])
ALL = SECOND | SPATIAL | COMPLETE

seeds = {
    "square-locate-spatial-complete": search(mode=0, options=ALL, **SQUARE),
    "square-nearest-spatial-complete": search(mode=1, options=ALL, **SQUARE),
    "square-simplex-input": search(mode=2, options=0, **SQUARE),
    "far-locate-complete": search(mode=0, options=SECOND | COMPLETE, **FAR),
    "far-simplex-spatial-complete": search(mode=2, options=SPATIAL | COMPLETE, **FAR),
    "cube-locate-spatial": search(mode=0, options=SECOND | SPATIAL, **CUBE),
    "square-queries-of-70-rows-spatial": search(mode=0, options=ALL, query_rows=70, **SQUARE),
    "square-fail-op5": search(mode=0, options=ALL, faults=4, **SQUARE),
    "square-locate-complete-times-2-to-520": search(mode=0, options=SECOND | COMPLETE, scale=SCALE_2_520, **SQUARE),
    "cube-nearest-spatial-complete-times-2-to-minus-570": search(mode=1, options=ALL, scale=SCALE_2_MINUS_570, **CUBE),
    "far-simplex-times-2-to-minus-570": search(mode=2, options=0, scale=SCALE_2_MINUS_570, **FAR),
    "dim70-no-simplices-spatial": search(dim=70, points=[(1,), (2,)], simplices=[],
                                         queries=[(1,), (2,), (3,)], mode=1, options=ALL),
}
out = os.path.join(HERE, "corpus", "search")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
