// A 2-by-1-by-1 block with a round hole through it, meshed in tetrahedra.
// gmsh -3 block.geo -format msh41 -o block.msh   (see ../make-examples.sh)
SetFactory("OpenCASCADE");
DefineConstant[ h = 0.3 ];    // largest element size
Box(1) = {0, 0, 0, 2, 1, 1};
Cylinder(2) = {1, 0.5, -0.1, 0, 0, 1.2, 0.25};
BooleanDifference{ Volume{1}; Delete; }{ Volume{2}; Delete; }
Physical Volume("block") = Volume{:};
Mesh.MeshSizeMax = h;
