// mesh_reader.h: meshes from Gmsh MSH files (2.2 and 4.1, ASCII) and from
// Triangle/TetGen .node + .ele pairs.
//
// A mesh comes back as the two tables the plain files would give: one vertex
// per row, and one simplex per row as 1-based vertex numbers, vertices numbered
// in the order the file lists its nodes.
//
// MSH: the simplices are the file's tetrahedra (element type 4) if it has any,
// else its triangles (type 2); every other element is skipped and counted. Node
// tags may be any integers in any order. A mesh whose z coordinates are all 0
// has two columns of coordinates, else three.
//
// .node/.ele: either file may be named; the other is found by its extension.
// The dimension comes from the .node header, the index base from the first
// node's number; attributes and boundary markers are read past. Of a quadratic
// element (6-node triangle, 10-node tetrahedron) the corners are kept.
//
//   Mesh m = readMesh("plate.msh");   // m.points 431x2, m.simplices 778x3
#ifndef HALBRIN_CLI_IO_MESH_READER_H
#define HALBRIN_CLI_IO_MESH_READER_H

#include <cstdint>
#include <string>

#include "io/matrix_reader.h"
#include "io/source_text.h"

namespace halbrin::io {

struct Mesh {
    Table points;                  // numPoints rows of dim coordinates
    Table simplices;               // numSimplices rows of 1-based vertex numbers
    const char* simplexKind = "";  // "triangles" or "tetrahedra" (MSH), "elements"
    int64_t skippedElements = 0;   // MSH elements that are not of that kind
};

// Reads the mesh file at path: a .node or .ele name reads the pair, any other
// name a Gmsh file ("-": standard input). InputError names the file and line.
Mesh readMesh(const std::string& path);

Mesh readGmsh(const SourceText& msh);
Mesh readNodeEle(const SourceText& node, const SourceText& ele);

}  // namespace halbrin::io

#endif
