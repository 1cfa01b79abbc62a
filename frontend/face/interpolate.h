// interpolate.h: values given at a mesh's vertices, at the queries of a search.
//
// A search answers each query with a simplex and barycentric coordinates
// (locate) or with a vertex (nearest); these functions turn those answers into
// the values of fields given at the vertices:
//
//   interpolateLinear   out(i, k) = sum over j of lambda_ij * values(v_ij, k),
//                       v_i0..v_id the vertices of query i's simplex as the
//                       simplex table lists them, lambda_i its coordinates;
//   interpolateQuadratic out(i, k) = sum over j of N_j(lambda_i) * values(n_ij, k),
//                       n_ij the 6 (triangle) or 10 (tetrahedron) nodes of
//                       query i's quadratic element, N_j their quadratic
//                       shape functions: lambda_j (2 lambda_j - 1) at corner j,
//                       4 lambda_a lambda_b at the middle of edge (a, b);
//   interpolateNearest  out(i, k) = values(vertex_i, k).
//
// A query without an answer (NaN, or a number that names no simplex or vertex)
// gets fill in every column. A query at a vertex of its simplex (the same
// coordinates, bit for bit; quadratic: of any of its nodes) gets that vertex's values as they are, whatever
// rounding its coordinates carry: a mesh's values come back exactly at the
// vertices another mesh shares with it. Otherwise the sum runs over j in
// ascending order, a product and an addition at a time. Each returns the
// number of queries given fill.
//
// Example: the unit square as the triangles (1,2,4) (1,4,3), the field
// f(x, y) = 1 + 2x + 3y at its corners (1, 3, 4, 6); the query (0.5, 0.5) in
// triangle 1 with coordinates (0.5, 0, 0.5) gets 0.5*1 + 0*3 + 0.5*6 = 3.5.
#ifndef HALBRIN_FRONTEND_FACE_INTERPOLATE_H
#define HALBRIN_FRONTEND_FACE_INTERPOLATE_H

#include "engine/mesh_view.h"

#include <cstdint>
#include <span>
#include <vector>

namespace halbrin {

// A table of doubles with rows and columns: element (r, c) at
// data[r * rowStride + c * columnStride].
template <typename T>
struct BasicTable {
    T* data = nullptr;
    int64_t rows = 0;
    int64_t columns = 0;
    int64_t rowStride = 0;
    int64_t columnStride = 0;

    static BasicTable rowMajor(T* data, int64_t rows, int64_t columns) { return {data, rows, columns, columns, 1}; }
    static BasicTable columnMajor(T* data, int64_t rows, int64_t columns) { return {data, rows, columns, 1, rows}; }
    T& at(int64_t r, int64_t c) const { return data[r * rowStride + c * columnStride]; }
};
using TableView = BasicTable<const double>;  // borrowed, read
using TableSpan = BasicTable<double>;        // borrowed, written

// The nodes of a quadratic simplex of dimension dim: 6 (dim 2) or 10 (dim 3).
constexpr int64_t quadraticNodes(int64_t dim) { return dim == 2 ? 6 : 10; }

// Where node j of a quadratic element in the order here sits in VTK's order
// (meshio's too), which lists the middles of a tetrahedron's edges (1,3) and
// (2,3) the other way round.
constexpr int64_t vtkNodeOf(int64_t j) { return j == 8 || j == 9 ? 17 - j : j; }

// Linear interpolation at queries (out.rows of them, as the search took them):
// index holds the 1-based simplex number of each (NaN for none), coords dim+1
// barycentric coordinates per query (query i at i*(dim+1)), as the search
// gives them. values has one row per point of mesh; out gets one row per
// query, with as many columns as values. A simplex that names a vertex past
// the values' rows or the mesh's points counts as none.
int64_t interpolateLinear(const engine::MeshView& mesh, const engine::QueryView& queries, const HostNumber* index,
                          const double* coords, const TableView& values, const TableSpan& out, double fill);

// Quadratic interpolation on 6-node triangles or 10-node tetrahedra whose
// corners are mesh's simplices (the search's): nodes holds, column-major as
// mesh.simplices (node j of simplex s at nodes[j * numSimplices + s]), the
// 1-based numbers of each element's nodes in this order: its corners 0..dim
// as mesh.simplices lists them, then the middles of the edges (0,1) (1,2)
// (2,0), and of a tetrahedron (0,3) (2,3) (1,3) as well. The weights are the
// shape functions at the coordinates of the corner simplex: the quadratic
// map's curvature is not followed, so a query near a curved face is found
// (or missed) by the straight-sided simplex. A field quadratic over each
// element comes back exactly, to rounding.
int64_t interpolateQuadratic(const engine::MeshView& mesh, const engine::QueryView& queries, const HostNumber* index,
                             const double* coords, const HostNumber* nodes, const TableView& values,
                             const TableSpan& out, double fill);

// The nearest vertex's values: index holds the 1-based vertex number of each
// of out.rows queries (NaN for none); squaredDistance, when not null, the
// search's distances: where one is NaN (a query with a NaN coordinate) the
// query has no nearest vertex, whatever number the walk reports.
int64_t interpolateNearest(const HostNumber* index, const double* squaredDistance, const TableView& values,
                           const TableSpan& out, double fill);

// out (a row per query) from a search's answers over the queries: linear
// from locate's (index, coordinates), quadratic when nodes (as
// interpolateQuadratic's) is given, or the nearest vertex's values from
// nearest's (index, squared distances); fill everywhere when the search
// answered nothing (a mesh without simplices).
void interpolateAnswers(const engine::MeshView& mesh, const engine::QueryView& queries,
                        std::span<const HostNumber> index, std::span<const double> second, bool nearest,
                        const TableView& values, const TableSpan& out, double fill, const HostNumber* nodes = nullptr);

}  // namespace halbrin

#endif
