// mesh_checks.h: the checks of a mesh and its queries that every front end
// with 0-based indices makes (the typed C++ face and the Python package),
// each mistake worded once, as "FUNC: what is wrong", in 0-based terms:
//
//   locate: simplices[0, 2] = 4 is not a vertex index; the mesh has 4 points, 0 to 3; simplices look 1-based
//   (they run from 1 to 4): subtract 1
//
// The command checks its files in its own terms (files, lines, 1-based
// numbers) in cli/mesh_check.*.
#ifndef HALBRIN_FRONTEND_FACE_MESH_CHECKS_H
#define HALBRIN_FRONTEND_FACE_MESH_CHECKS_H

#include "halbrin/halbrin.h"

#include <cstdint>
#include <span>
#include <string>

namespace halbrin::checks {

// The words of the messages, the command's too: "1 query", "3 queries"; what
// a simplex of a dim-D mesh is called.
std::string plural(int64_t n, const char* one, const char* many);
const char* simplexNoun(int64_t dim);

// A 2-D mesh written with z = 0, as Gmsh and meshio write one: under
// triangles (simplices of simplexWidth 3), points of three coordinates whose
// third is 0 everywhere (thirdIsZero) are 2-D, and so are such queries
// against 2-D points. rows: the table's; none makes nothing flat.
bool flatPoints(int64_t width, int64_t simplexWidth, int64_t rows, bool thirdIsZero);
bool flatQueries(int64_t width, int64_t dim, int64_t simplexWidth, int64_t rows, bool thirdIsZero);

// Rows of `width` vertex indices for points of dim coordinates: a simplex
// has dim+1 vertices (when there are simplices).
void meshRows(const char* func, int dim, int64_t nsimplices, int64_t width);

// Every vertex index (row-major, dim+1 per simplex) from 0 to npoints-1, and
// finite coordinates for every vertex a simplex names; points row-major.
void meshContent(const char* func, std::span<const double> points, const Indices& simplices, int dim);

// Every vertex index (row-major, width per simplex) from 0 to npoints-1.
void vertexIndices(const char* func, const Indices& simplices, int64_t npoints, int64_t width);

// count queries of `width` coordinates: as many as the points have, and
// some simplex to find them in.
void queryRows(const char* func, int64_t count, int64_t width, int dim, int64_t nsimplices);

// A hint of one simplex index (or -1) per query: count of them, each from -1
// to nsimplices-1.
void hints(const char* func, std::span<const SimplexIndex> hint, int64_t count, int64_t nsimplices);

}  // namespace halbrin::checks

#endif
