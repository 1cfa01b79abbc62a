// geometry.h: the two kernels every walk of the mesh runs in its inner loop.
//
// squaredDistance is exact::squaredDistance between a query and a vertex
// named by number (the descent calls exact::squaredDistance directly, with
// the dimension fixed at compile time); vertexAt reads a vertex number out of
// the simplex table. Both are inline so that the walks compile them into
// their loops.
//
// Example: with X = [0 1 0; 0 0 1] (three vertices as columns) and the query
// (0.5, 0.5), squaredDistance(0, 1) is (0.5-1)^2 + (0.5-0)^2 = 0.5.
#ifndef HALBRIN_SEARCH_GEOMETRY_H
#define HALBRIN_SEARCH_GEOMETRY_H

#include "exact/distance.h"
#include "search/call_state.h"

#include <cstddef>
#include <cstdint>

namespace halbrin {

// Squared Euclidean distance between query q and vertex v (both 0-based), as
// exact::squaredDistance measures it; no root is taken, and with dim 0 it is 0.0.
inline double squaredDistance(int32_t q, int32_t v) {
    const int32_t dim = callState.dim;
    const double* query = callState.queries + static_cast<std::ptrdiff_t>(q) * dim;
    const double* vertex = callState.points + static_cast<std::ptrdiff_t>(v) * dim;
    return exact::squaredDistance(query, vertex, dim);
}

// The 0-based vertex number stored at element position of the simplex table
// (vertex column c of simplex s is position s + c*numSimplices).
inline int32_t vertexAt(std::ptrdiff_t position) { return toZeroBased(callState.simplices[position]); }

}  // namespace halbrin

#endif
