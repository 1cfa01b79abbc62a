// oracle.h: brute-force answers to check the module against.
//
// Nothing here walks the mesh: every simplex and every vertex is looked at, and
// barycentric coordinates come from an independent elimination, so an answer
// of the module can be confirmed without repeating its search.
#ifndef HALBRIN_TESTS_MODULE_SUPPORT_ORACLE_H
#define HALBRIN_TESTS_MODULE_SUPPORT_ORACLE_H

#include "support/meshes.h"

#include <cstdint>
#include <vector>

namespace halbrin_test {

// baryTol of a dim-dimensional call with eps = 2^-52: -(dim+1) * 2^-26.
double baryTolFor(int32_t dim);

// Squared distance between query column q of queries and vertex v, the squares
// added in coordinate order (as the module must do it, bit for bit).
double squaredDistance(const Mesh& mesh, const Dense& queries, int32_t q, int32_t v);
// The smallest squared distance from query q to any vertex of the mesh.
double nearestSquaredDistance(const Mesh& mesh, const Dense& queries, int32_t q);

// Barycentric coordinates of query q in simplex s (Gaussian elimination with
// partial pivoting, independent of the host's solver).
std::vector<double> barycentric(const Mesh& mesh, const Dense& queries, int32_t q, int32_t s);
// The simplices whose coordinates for query q are all >= -tolerance.
std::vector<int32_t> simplicesHolding(const Mesh& mesh, const Dense& queries, int32_t q, double tolerance);

// Largest coordinate error of sum_c coords[c] * vertex(s, c) against the query.
double reconstructionError(const Mesh& mesh, const Dense& queries, int32_t q, int32_t s, const double* coords);

// For every vertex, the vertices that share a simplex with it (itself excluded).
std::vector<std::vector<int32_t>> neighbours(const Mesh& mesh);

}  // namespace halbrin_test

#endif
