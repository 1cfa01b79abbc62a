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
set -euo pipefail
cd "$(dirname "$0")"
command -v gmsh >/dev/null || { echo "make-examples.sh: needs gmsh (apt-get install gmsh)" >&2; exit 1; }

# One thread: gmsh's output then does not change from run to run.
gmsh -2 plate/plate.geo -nt 1 -format msh22 -o plate/plate.msh -v 2
gmsh -3 block/block.geo -nt 1 -format msh41 -o block/block.msh -v 2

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
echo "wrote plate/plate.msh plate/points.csv plate/simplices.csv block/block.msh"
