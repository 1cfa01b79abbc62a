// spatial_order.h: an order of query points along a Hilbert curve.
//
// The module starts each query's search where the previous one ended, so
// queries that follow each other closely in space are answered fastest. The
// order here puts the queries' bounding box (within the mesh's) under a grid of 2^bits cells per
// axis, numbers the cells along a Hilbert curve (in any dimension; in 1-D it
// is the order of the cells), and sorts the queries by cell, queries of one
// cell in input order. Queries with a NaN coordinate come last, in input
// order; infinite coordinates fall into the outermost cells.
//
// Example: the queries (0.9,0.1) (0.1,0.1) (0.9,0.9) (0.1,0.9) lie in the four
// cells of a 2-by-2 grid; the curve visits (0,0) (0,1) (1,1) (1,0), so the
// order is 1, 3, 2, 0 (0-based input positions).
//
// The sort is a radix sort of the cell numbers: linear in the number of
// queries (about 40 ns per query for a million 2-D queries, 50 in 3-D, on one
// thread). Large query sets are keyed, sorted and copied on up to `threads`
// threads; the order and the copies are the same for any number of threads.
#ifndef HALBRIN_FRONTEND_ORDER_SPATIAL_ORDER_H
#define HALBRIN_FRONTEND_ORDER_SPATIAL_ORDER_H

#include "pages/pages.h"

#include <cstdint>
#include <span>
#include <vector>

namespace halbrin::order {

// The 0-based input positions of the count queries (dim-by-count, column-major)
// in curve order: element i is the query to visit i-th. With meshPoints (dim
// per point) the grid covers only the part of the queries' box that the
// points' box covers, and queries beyond it go to its outermost cells, so
// that a few far queries cost as much as any others.
pages::PageVector<int64_t> spatialOrder(int32_t dim, const double* queries, int64_t count, int threads = 1,
                                        std::span<const double> meshPoints = {});

// The Hilbert index of grid cell cell[0..dim) on a grid of 2^bits cells per
// axis (dim*bits <= 64): consecutive indices name cells that share a face.
uint64_t hilbertIndex(int32_t dim, int32_t bits, const uint32_t* cell);
// The same index computed by the bit transform alone, in every dimension;
// hilbertIndex uses state tables in 2-D and 3-D. For the tests.
uint64_t hilbertIndexByTransform(int32_t dim, int32_t bits, const uint32_t* cell);

// dst column i = src column order[i], for columns of `rows` doubles.
void gatherColumns(const double* src, int64_t rows, std::span<const int64_t> order, double* dst, int threads = 1);
// dst column order[i] = src column i: undoes gatherColumns.
void scatterColumns(const double* src, int64_t rows, std::span<const int64_t> order, double* dst, int threads = 1);

}  // namespace halbrin::order

#endif
