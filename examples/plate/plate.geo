// A 4-by-2 plate with two round holes, meshed in triangles.
// gmsh -2 plate.geo -format msh22 -o plate.msh   (see ../make-examples.sh)
SetFactory("OpenCASCADE");
DefineConstant[ h = 0.18 ];   // largest element size
Rectangle(1) = {0, 0, 0, 4, 2};
Disk(2) = {1.1, 1, 0, 0.45};
Disk(3) = {2.9, 1, 0, 0.45};
BooleanDifference{ Surface{1}; Delete; }{ Surface{2, 3}; Delete; }
Physical Surface("plate") = Surface{:};
// The boundary goes into the file too, as line elements, which halbrin skips.
Physical Curve("edge") = Curve{:};
Mesh.MeshSizeMax = h;
