// vtk_cells.h: what the VTK readers (.vtu and legacy .vtk) share, internal
// to cli/io: the cells of an unstructured grid into the mesh, and its point
// data as the fields a NodeDataRequest asks for.
//
// Triangles (VTK type 5), tetrahedra (10), quadratic triangles (22) and
// quadratic tetrahedra (24) are searched through their corners, which VTK
// lists first, as the MSH reader does, and the quadratic ones kept whole in
// MSH's node order (Mesh::nodes); every other cell is counted, under the name
// of its MSH kin where it has one, and skipped.
#ifndef HALBRIN_CLI_IO_VTK_CELLS_H
#define HALBRIN_CLI_IO_VTK_CELLS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/mesh_parts.h"

namespace halbrin::io {

// The cells of a grid: cell c is connectivity[starts[c]] up to
// connectivity[starts[c + 1]], 0-based point numbers, of type types[c].
struct VtkCells {
    std::vector<int64_t> connectivity;
    std::vector<int64_t> starts;  // one more than the cells
    std::vector<int64_t> types;
};

// The number whose bytes (1, 2, 4 or 8 of them, least significant first in
// bits) are of that kind: 'i' a signed integer, 'u' an unsigned one, 'f' a
// float (4 bytes) or double (8).
double numberOfBits(uint64_t bits, size_t bytes, char kind);

// Adds the cells to mesh, whose numPoints points are there already;
// fail(cell, message) (cell 0-based) for a simplex of the wrong size or a
// point number out of range.
void addVtkCells(MeshBuilder& mesh, const VtkCells& cells, int64_t numPoints,
                 const std::function<void(int64_t, const std::string&)>& fail);

// Fills mesh.fields, fieldNames and elementFieldNames as request asks, from
// a file's point arrays (pointNames; readPoint(k) reads the k-th) and the
// names of its cell arrays. InputError naming the file for a name it lacks,
// a cell array asked for, or a time step (a VTK file holds one).
void takeVtkFields(Mesh& mesh, const NodeDataRequest& request, const std::vector<std::string>& pointNames,
                   const std::vector<std::string>& cellNames, const std::function<NodeField(size_t)>& readPoint,
                   const std::string& file);

}  // namespace halbrin::io

#endif
