#!/usr/bin/env bash
# Regenerates the bundled example meshes from their .geo scripts with gmsh
# (Debian package gmsh; version 4.8.4 made the committed files, which are
# byte-for-byte what this script writes). Neither the build nor the tests run
# it: the generated text files are committed.
#
#   plate/plate.msh         MSH 2.2, 2-D triangles (and boundary lines)
#   plate/points.csv        the same plate as plain files: one vertex per line,
#   plate/simplices.csv     one triangle per line (1-based vertex numbers)
#   block/block.msh         MSH 4.1, 3-D tetrahedra
#   disk/disk.msh           MSH 4.1, a disk of radius 1 with a square hole
#   disk/queries.csv        20,000 queries uniform over the disk's bounding box
#                           (numpy's default_rng(15), six decimals)
#   ../tests/cli/data/twins/frame*.msh
#                           one small 2-D mesh with a hole in the MSH forms
#                           users have: ASCII and binary, 2.2 and 4.1, first and
#                           second order, from gmsh and from meshio (Debian
#                           package python3-meshio, version 5.0.0 made them)
set -euo pipefail
cd "$(dirname "$0")"
command -v gmsh >/dev/null || { echo "make-examples.sh: needs gmsh (apt-get install gmsh)" >&2; exit 1; }

# One thread: gmsh's output then does not change from run to run.
gmsh -2 plate/plate.geo -nt 1 -format msh22 -o plate/plate.msh -v 2
gmsh -3 block/block.geo -nt 1 -format msh41 -o block/block.msh -v 2
gmsh -2 disk/disk.geo -nt 1 -format msh41 -o disk/disk.msh -v 2
/usr/bin/python3 -c '
import numpy as np
queries = np.random.default_rng(15).uniform(-1.0, 1.0, (20000, 2))
with open("disk/queries.csv", "w") as f:
    f.write("x,y\n")
    for x, y in queries:
        f.write(f"{x:.6f},{y:.6f}\n")
'

# The plate as plain files. The coordinates are copied as text, so they read
# back to exactly the doubles of the MSH file; node tags become 1-based vertex
# numbers in the order the nodes are listed, as halbrin numbers them.
awk -v points=plate/points.csv -v simplices=plate/simplices.csv '
  BEGIN {
    print "x,y" > points
    print "# one triangle per line: 1-based vertex numbers (rows of points.csv)" > simplices
  }
  /^\$Nodes/       { section = "nodes"; getline; next }
  /^\$Elements/    { section = "elements"; getline; next }
  /^\$End/         { section = ""; next }
  section == "nodes" { vertex[$1] = ++n; print $2 "," $3 > points }
  section == "elements" && $2 == 2 {
    t = 3 + $3   # fields before the node tags: tag, type, ntags, the tags
    print vertex[$(t + 1)] "," vertex[$(t + 2)] "," vertex[$(t + 3)] > simplices
  }
' plate/plate.msh
# The twins of the frame: the same triangles in every form the reader takes.
(
  cd ../tests/cli/data/twins
  gmsh -2 frame.geo -nt 1 -format msh22 -o frame22.msh -v 2
  gmsh -2 frame.geo -nt 1 -format msh22 -bin -o frame22-bin.msh -v 2
  gmsh -2 frame.geo -nt 1 -format msh41 -o frame41.msh -v 2
  gmsh -2 frame.geo -nt 1 -format msh41 -bin -o frame41-bin.msh -v 2
  gmsh -2 frame.geo -nt 1 -order 2 -format msh41 -o frame41-order2.msh -v 2
  gmsh -2 frame.geo -nt 1 -order 2 -format msh22 -bin -o frame22-order2-bin.msh -v 2
  # meshio's own writer, binary by default, with z = 0 in every point.
  /usr/bin/python3 -c '
import meshio
mesh = meshio.read("frame41.msh")
meshio.write("frame-meshio41-bin.msh", mesh, file_format="gmsh")
meshio.write("frame-meshio22-bin.msh", mesh, file_format="gmsh22", binary=True)
# gmsh writes ASCII coordinates to 16 digits, binary ones whole: the
# binary file as ASCII of 17 digits is its exact twin.
meshio.write("frame-meshio22.msh", meshio.read("frame22-bin.msh"), file_format="gmsh22",
             binary=False, float_fmt=".17g")
'
)
echo "wrote plate/plate.msh plate/points.csv plate/simplices.csv block/block.msh disk/disk.msh disk/queries.csv tests/cli/data/twins/frame*.msh"
