// descent.cpp: the nearest-vertex descent.
//
// Two vertices are neighbours when they share a simplex. From the start vertex
// the walk scans the simplices around the vertex it stands on (its column of
// the incidence index, in index order) and each simplex's vertices in column
// order, and moves to the first vertex strictly closer to the query than where
// it stands; the scan then starts over around the new vertex. It stops on a
// vertex that a full scan cannot improve. Only squared distances are compared:
// no host array, no call-back, no allocation.
//
// One budget of (dim+1)*numSimplices bounds the whole walk: each simplex scanned
// without a move costs 1, a move costs nothing. With no NaN distances every move
// lowers the distance, so the budget can only run out with dim 0 around a
// vertex that lies in every simplex; the walk then ends with the warning.
//
// Example: vertices (0,0) (1,3) (9.5,0) (-5,5) (5,-10), simplices (1 2 4) and
// (1 3 5), query (10,0), start at vertex 1 (squared distance 100). The first
// simplex around vertex 1 offers vertex 2 at 90: the walk moves there at once
// and, since nothing around vertex 2 is closer, returns vertex 2 with 90,
// although vertex 3 lies at 0.25. First improvement, not best.
#include "search/descent.h"

#include "search/geometry.h"

#include <cstddef>

namespace halbrin {

namespace {

// The walk for queries of Dim coordinates, Dim fixed at compile time for the
// common dimensions so that the distance loop unrolls (Dim 0: the call's dim,
// read at run time). The sum is exact::squaredDistance's in every case.
//
// The walk is a chain of dependent memory reads: the column of the vertex it
// stands on, the vertex numbers of a simplex in it, their coordinates, and on
// a move the column of the new vertex. On a mesh larger than the caches each
// is a miss, and the walk waits for them one after the other. So as soon as a
// neighbour's number is known its column is fetched ahead, while its distance
// is still being measured: if the walk moves there, the next pass starts
// without waiting for the column. A hint only; nothing it reads decides
// anything.
template <int Dim>
int32_t descend(int32_t q, int32_t start, double* distance) {
    const int32_t dim = Dim > 0 ? Dim : callState.dim;
    const int32_t* const rows = callState.incidenceRows;
    const int32_t* const starts = callState.incidenceStarts;
    const double* const points = callState.points;
    const double* const query = callState.queries + static_cast<std::ptrdiff_t>(q) * dim;
    const std::ptrdiff_t tableSize = callState.tableSize;
    const std::ptrdiff_t stride = callState.numSimplices;
    int32_t budget = callState.tableSize;  // shared by every pass, never reset
    int32_t current = start;
    double best = exact::squaredDistance(query, points + static_cast<std::ptrdiff_t>(start) * dim, dim);
    for (;;) {
        const int32_t passStart = current;
        const int32_t end = starts[current + 1];
        for (int32_t k = starts[current]; k < end; ++k) {
            if (budget <= 0) break;
            // Simplex rows[k] in vertex-column order, current skipped by
            // number; the first vertex strictly closer than best is the move.
            // A NaN distance never compares less, so it never moves the walk.
            bool moved = false;
            for (std::ptrdiff_t e = rows[k]; e < tableSize; e += stride) {
                const int32_t v = vertexAt(e);
                if (v == current) continue;
                __builtin_prefetch(rows + starts[v]);
                const double d = exact::squaredDistance(query, points + static_cast<std::ptrdiff_t>(v) * dim, dim);
                if (d < best) {
                    best = d;
                    current = v;
                    moved = true;
                    break;
                }
            }
            if (moved) break;
            --budget;  // every vertex of this simplex examined, no move
        }
        if (budget == 0) {
            warnNotConvergedOnce();
            break;
        }
        if (current == passStart) break;  // a full pass without a move
    }
    *distance = best;
    return current;
}

}  // namespace

int32_t descendToNearestVertex(int32_t q, int32_t start, double* distance) {
    switch (callState.dim) {
    case 2:
        return descend<2>(q, start, distance);
    case 3:
        return descend<3>(q, start, distance);
    default:
        return descend<0>(q, start, distance);
    }
}

}  // namespace halbrin
