// read_mesh.h: the mesh files the halbrin command reads, read from C++ by the
// same code, in the terms of halbrin.h: points row-major, simplices as
// 0-based vertex indices, ready for halbrin::Mesh.
//
//   #include <halbrin/read_mesh.h>
//
//   const halbrin::MeshFile file = halbrin::readMesh("plate.msh");
//   const halbrin::Mesh mesh(file.points, file.simplices, file.dim);
//   for (const halbrin::MeshField& f : file.fields) ...  // f.values: f.columns per point
//
// Formats, told by the file's content: Gmsh MSH 2.2 and 4.1 (ASCII and
// binary), VTK XML unstructured grids (.vtu) and legacy .vtk files, and a
// Triangle/TetGen .node/.ele pair (either name). The simplices are the
// file's tetrahedra if it has any, else its triangles; higher-order elements
// through their corners, their nodes all kept in `nodes` when every simplex
// is a 6-node triangle or a 10-node tetrahedron.
//
// A file that cannot be read throws halbrin::Error with the command's
// message: the file, the line (or byte) and what to fix.
//
// Link halbrin::files (CMake) or use pkg-config halbrin; it needs expat and
// zlib, which both bring along.
#ifndef HALBRIN_READ_MESH_H
#define HALBRIN_READ_MESH_H

#include <halbrin/halbrin.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halbrin {

// A field given at the points: columns values per point, row-major.
struct MeshField {
    std::string name;
    int64_t columns = 0;
    std::vector<double> values;
};

struct MeshFile {
    int dim = 0;                       // coordinates per point (2 or 3; a zero z column is dropped)
    std::vector<double> points;        // dim per point, row-major
    std::vector<int64_t> simplices;    // dim+1 0-based vertex indices per simplex, row-major
    std::vector<int64_t> nodes;        // order 2: nodesPerSimplex 0-based nodes per simplex, Gmsh's
    int nodesPerSimplex = 0;           //   order (corners, then edge midpoints); else empty and 0
    std::vector<MeshField> fields;     // the point fields ($NodeData, VTK point data)
    std::vector<int64_t> pointTags;    // MSH node tags or .node numbers, a point each; empty for VTK
    std::vector<int64_t> simplexTags;  // MSH element tags or .ele numbers, a simplex each; empty for VTK
    std::vector<std::string> notes;    // what the file held besides the simplices, as the command says it
};

MeshFile readMesh(const std::string& path);

}  // namespace halbrin

#endif
