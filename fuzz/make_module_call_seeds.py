#!/usr/bin/python3
"""Writes the seed inputs of the module_call target into corpus/module_call.

Each seed is the byte encoding (see module_call.cpp) of a small call that does
something worth mutating: each mode on a 2-D square and a 3-D cube, a query
outside the mesh, a failing host operation, a low memory limit, guarded debug
memory, a wrong argument count and free shapes. Run it again after the
decoding in module_call.cpp changes.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def mesh_call(dim, points, simplices, queries, mode, outputs, faults=None, memory=None,
              debug=False):
    """points/queries: lists of coordinate tuples in quarters; simplices: 1-based."""
    b = [1, dim, len(points), len(simplices), len(queries)]
    for p in points:            # X, column-major: one vertex per column
        for c in p:
            b += [1, c]
    for col in range(dim + 1):  # TRIANGLE, column-major
        for s in simplices:
            b += [1, s[col] - 1]
    for q in queries:
        for c in q:
            b += [1, c]
    b += [1, mode]              # a 1-by-1 mode argument
    b += [2]                    # no change to the argument count
    b += [outputs]
    b += [0, faults] if faults is not None else [1]
    if memory is not None:
        b += [0, memory]        # a limit of 64 + 64 * memory bytes
    else:
        b += [1 if debug else 2]
    return bytes(b)


SQUARE = dict(dim=2, points=[(0, 0), (4, 0), (4, 4), (0, 4)], simplices=[(1, 2, 3), (1, 3, 4)],
              queries=[(1, 3), (2, 2), (16, 16)])
CUBE = dict(dim=3, points=[(0, 0, 0), (4, 0, 0), (0, 4, 0), (4, 4, 0), (0, 0, 4), (4, 0, 4),
                           (0, 4, 4), (4, 4, 4)],
            simplices=[(1, 2, 4, 8), (1, 2, 6, 8), (1, 3, 4, 8), (1, 3, 7, 8), (1, 5, 6, 8),
                       (1, 5, 7, 8)],
            queries=[(1, 1, 1), (3, 2, 1), (8, 0, 0)])

seeds = {
    "square-mode0": mesh_call(mode=0, outputs=2, **SQUARE),
    "square-mode1": mesh_call(mode=1, outputs=2, **SQUARE),
    "square-mode2": mesh_call(mode=2, outputs=1, **SQUARE),
    "cube-mode0": mesh_call(mode=0, outputs=2, **CUBE),
    "cube-mode1-one-output": mesh_call(mode=1, outputs=1, **CUBE),
    "square-fail-op7": mesh_call(mode=0, outputs=2, faults=6, **SQUARE),
    "cube-fail-op20": mesh_call(mode=2, outputs=1, faults=19, **CUBE),
    "square-low-limit": mesh_call(mode=0, outputs=2, memory=3, **SQUARE),
    "free-shapes": bytes([0, 5, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 3, 3, 2, 9, 9, 9, 2, 0, 1, 2]),
}
seeds["cube-debug-memory"] = mesh_call(mode=0, outputs=2, debug=True, **CUBE)
out = os.path.join(HERE, "corpus", "module_call")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
