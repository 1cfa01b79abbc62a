// vtu_files.h: the mesh and the queries as VTK XML unstructured grids (.vtu),
// the files the common mesh viewers open.
//
// Both are one <Piece> with every array inline in base64 ("binary" format,
// uncompressed, a UInt64 byte count before each array, the machine's own byte
// order): exact doubles, NaN included, in about a third of the size of text.
// Points of 1 or 2 coordinates get 0 for the others. VTK cells stop at three
// dimensions, and so do these files.
//
// The mesh: its vertices and simplices as lines (VTK type 3), triangles
// (type 5) or tetrahedra (type 10), with two arrays that give the numbers the tool's output uses:
//   point data "vertex"   Int32, the 1-based vertex number
//              and each of the scene's fields, Float64 of its components
//   cell data  "simplex"  Int32, the 1-based simplex number
//
// The queries: one point and one vertex cell (type 1) per query, in input
// order, with point data
//   "simplex" (locate, simplex) or "vertex" (nearest)
//                         Float64, the number reported, NaN when not found,
//                         as in the tool's output
//   "found"               UInt8, 1 when found, else 0
//   "barycentric"         Float64, dim+1 components (locate only; NaN when not found)
//   "squared_distance"    Float64 (nearest only)
//   and each of the scene's queryFields, Float64 of its components (the
//   values of interpolate, whose file has "found" and these alone)
//
//   std::string mesh = vtuMesh(scene), queries = vtuQueries(scene);
#ifndef HALBRIN_CLI_VIZ_VTU_FILES_H
#define HALBRIN_CLI_VIZ_VTU_FILES_H

#include <span>
#include <string>

#include "viz/scene.h"

namespace halbrin::viz {

// The mesh file. std::invalid_argument, naming the simplex, when a simplex
// names no vertex, or when the mesh is not of 1 to 3 dimensions.
std::string vtuMesh(const Scene& scene);

// The queries file; std::invalid_argument when they are not of 1 to 3 dimensions.
std::string vtuQueries(const Scene& scene);

// Appends the base64 text of bytes (standard alphabet, '=' padding) to out.
void appendBase64(std::string& out, std::span<const unsigned char> bytes);

}  // namespace halbrin::viz

#endif
