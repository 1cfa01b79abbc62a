// mesh_reader.h: meshes from Gmsh MSH files (2.2 and 4.1, ASCII or binary),
// VTK unstructured grids (XML .vtu and legacy .vtk) and Triangle/TetGen
// .node + .ele pairs: the one entry of the readers (msh_reader.cpp,
// vtu_reader.cpp, vtk_legacy_reader.cpp, node_ele_reader.cpp). It uses no
// type of the command line: a path (and which fields) in, a Mesh out.
//
// A mesh comes back as the two tables the plain files would give: one vertex
// per row (its dimension the columns), and one simplex per row as 1-based
// vertex numbers, vertices numbered in the order the file lists its nodes;
// the file's own tags of both where it has them, and the fields asked for.
//
// MSH and VTK: the simplices are the file's tetrahedra if it has any, else its
// triangles; every other element is skipped and counted by type. Triangles and
// tetrahedra of higher order (6-node triangles, 10-node tetrahedra, ...) are
// searched through their corner nodes, which both formats list first; of a
// mesh whose simplices are all 6-node triangles (or all 10-node tetrahedra)
// every node is kept as well (Mesh::nodes), for quadratic interpolation, in
// MSH's order: the corners 0..d, then the middles of the edges (0,1) (1,2)
// (2,0), and for a tetrahedron (0,3) (2,3) (1,3). VTK lists a quadratic
// tetrahedron's last two the other way round, (1,3) (2,3): its reader swaps
// them. Node tags
// may be any integers in any order. A mesh of triangles whose z coordinates
// are all 0 has two columns of coordinates, else three. A binary file is read
// in the byte order it declares, with the same checks as an ASCII one; its
// faults are named by byte offset instead of line. $NodeData blocks (VTK:
// point data) are read when asked for (NodeDataRequest), else skipped.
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
#include <optional>
#include <string>
#include <vector>

#include "io/matrix_reader.h"
#include "io/source_text.h"

namespace halbrin::io {

// How many elements of one type a file holds.
struct ElementCount {
    int64_t type = 0;  // the MSH element type (VTK cells as their MSH kin), 0 for one MSH lacks
    int64_t count = 0;
    std::string name;  // as people call them: "6-node triangles", "points", "VTK polygons"
};

// The $NodeData blocks to read from an MSH file: the fields of these names,
// at the time step given, or else each at the last one it has (the greatest
// time-step index). Blocks of one field and step (a partitioned file's) add
// up to one field.
struct NodeDataRequest {
    std::vector<std::string> names;
    std::optional<int64_t> step;
    bool onlyField = false;  // no names: the file's one field, if it has exactly one
};

// One field's values at the nodes.
struct NodeField {
    std::string name;
    int64_t step = 0;            // the time-step index of the values
    int64_t components = 0;      // values per node
    std::vector<double> values;  // numPoints rows of components, in the order of the
                                 // points; NaN for a node that no block gives values
    int64_t nodesGiven = 0;      // the nodes that some block gives values
};

struct Mesh {
    Table points;                                // numPoints rows of dim coordinates
    Table simplices;                             // numSimplices rows of 1-based vertex numbers
    Table nodes;                                 // all 6-node triangles (10-node tetrahedra): their 6 (10)
                                                 // 1-based nodes each, in MSH's order; else no rows
    const char* simplexKind = "";                // "triangles" or "tetrahedra" (MSH), "elements"
    int64_t skippedElements = 0;                 // MSH elements that are not of that kind
    std::vector<ElementCount> usedTypes;         // the types the simplices come from (MSH, VTK)
    std::vector<ElementCount> skippedTypes;      // the types skipped, in the file's order (MSH, VTK)
    std::vector<NodeField> fields;               // MSH: what the NodeDataRequest asked for, in its order
    std::vector<int64_t> pointTags;              // MSH node tags, .node numbers: a row each; empty for VTK
    std::vector<int64_t> simplexTags;            // MSH element tags, .ele numbers: a simplex each; empty for VTK
    std::vector<std::string> fieldNames;         // with a request: the names of the file's node fields
    std::vector<std::string> elementFieldNames;  // with a request: those of its element fields
};

// An MSH element type as people call it: "3-node triangles", "6-node
// triangles", "2-node lines", "points", or "elements of type 99".
std::string elementTypeName(int64_t type);

// Reads the mesh file at path: a .node or .ele name reads the pair, any other
// name a Gmsh file ("-": standard input). InputError names the file and line.
// With a request, the $NodeData of its names too (an MSH file only), checked
// as the nodes are: InputError naming the file, and the line (byte) of a fault;
// a name the file has no $NodeData of, or a time step a field lacks, is named
// with the names (steps) the file has.
Mesh readMesh(const std::string& path, const NodeDataRequest& request = {});

Mesh readGmsh(const SourceText& msh, const NodeDataRequest& request = {});
Mesh readNodeEle(const SourceText& node, const SourceText& ele);
// VTK XML unstructured grids (.vtu) and legacy VTK unstructured grids (.vtk);
// their point data are the fields a request asks for.
Mesh readVtu(const SourceText& vtu, const NodeDataRequest& request = {});
Mesh readVtkLegacy(const SourceText& vtk, const NodeDataRequest& request = {});

}  // namespace halbrin::io

#endif
