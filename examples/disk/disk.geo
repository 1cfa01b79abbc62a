// A disk of radius 1 with a square hole, meshed in triangles: an ordinary
// mesh on which the walk alone misses queries (it stops at the hole) and
// stops at vertices that are not the nearest (the mesh is not Delaunay).
// gmsh -2 disk.geo -format msh41 -o disk.msh   (see ../make-examples.sh)
SetFactory("OpenCASCADE");
Disk(1) = {0, 0, 0, 1};
Rectangle(2) = {-0.45, -0.45, 0, 0.9, 0.9};
BooleanDifference{ Surface{1}; Delete; }{ Surface{2}; Delete; }
Physical Surface("disk") = Surface{:};
Mesh.CharacteristicLengthMax = 0.05;
