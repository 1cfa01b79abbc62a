#!/usr/bin/python3
"""Writes the fields of the frame (../twins/frame22.msh) that the tests of
`halbrin interpolate` read, with meshio (Debian package python3-meshio); the
tests do not run it: its files are committed.

    frame-fields22.msh, frame-fields22-bin.msh   MSH 2.2, ASCII and binary
    frame-fields41.msh, frame-fields41-bin.msh   MSH 4.1, ASCII and binary
        $NodeData "temperature" (1 component), "velocity" (3 components)
    frame-steps22.msh   MSH 2.2 with "temperature" at time steps 0, 2 and 1,
                        in that order, the values of step k those of step 0
                        plus 10 k
    values.csv          the same two fields as a plain table with a header,
                        one row per node in the order of the file's nodes

The fields are linear in x and y, so that interpolation gives them exactly:
temperature = 1 + 2x + 3y, velocity = (y, -x, 0.5).
"""
import os

import meshio
import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
mesh = meshio.read(os.path.join(here, "..", "twins", "frame22.msh"))
x, y = mesh.points[:, 0], mesh.points[:, 1]
temperature = 1 + 2 * x + 3 * y
velocity = np.column_stack([y, -x, np.full_like(x, 0.5)])
cells = [c for c in mesh.cells if c.type == "triangle"]
out = meshio.Mesh(mesh.points, cells, point_data={"temperature": temperature, "velocity": velocity})
for version, fmt in (("22", "gmsh22"), ("41", "gmsh")):
    for suffix, binary in (("", False), ("-bin", True)):
        out.write(os.path.join(here, f"frame-fields{version}{suffix}.msh"), file_format=fmt, binary=binary)

# Three time steps of temperature, the greatest (2) not last in the file.
steps = meshio.Mesh(mesh.points, cells, point_data={"temperature": temperature})
path = os.path.join(here, "frame-steps22.msh")
steps.write(path, file_format="gmsh22", binary=False)
text = open(path).read()
start = text.index("$NodeData")
block = text[start:text.index("$EndNodeData") + len("$EndNodeData\n")]
head, body = block.split("\n", 1)
lines = body.splitlines()
# lines: 1, "temperature", 1, time, 3, step, components, count, then the values.
first_value = 8
blocks = []
for k in (0, 2, 1):
    tags = lines[:first_value]
    tags[3] = f"{float(k)}"
    tags[5] = f"{k}"
    values = []
    for line in lines[first_value:-1]:
        tag, v = line.split()
        values.append(f"{tag} {float(v) + 10 * k!r}")
    blocks.append("\n".join([head] + tags + values + ["$EndNodeData"]) + "\n")
with open(path, "w") as f:
    f.write(text[:start] + "".join(blocks) + text[start + len(block):])

with open(os.path.join(here, "values.csv"), "w") as f:
    f.write("temperature,vx,vy,vz\n")
    for t, v in zip(temperature, velocity):
        f.write(",".join(repr(float(a)) for a in (t, *v)) + "\n")
