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

// Scans simplex s in vertex-column order, skipping current by number; at the
// first vertex strictly closer than best, makes it current, lowers best and
// returns true. A NaN distance never compares less, so it never moves the walk
// (and a NaN best is never improved on).
inline bool moveToCloserVertex(int32_t q, int32_t s, int32_t& current, double& best) {
    const std::ptrdiff_t tableSize = callState.tableSize;
    const std::ptrdiff_t stride = callState.numSimplices;
    for (std::ptrdiff_t e = s; e < tableSize; e += stride) {
        const int32_t v = vertexAt(e);
        if (v == current) continue;
        const double d = squaredDistance(q, v);
        if (d < best) {
            best = d;
            current = v;
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t descendToNearestVertex(int32_t q, int32_t start, double* distance) {
    const int32_t* const rows = callState.incidenceRows;
    const int32_t* const starts = callState.incidenceStarts;
    int32_t budget = callState.tableSize;  // shared by every pass, never reset
    int32_t current = start;
    double best = squaredDistance(q, start);
    for (;;) {
        const int32_t passStart = current;
        const int32_t end = starts[current + 1];
        for (int32_t k = starts[current]; k < end; ++k) {
            if (budget <= 0) break;
            if (moveToCloserVertex(q, rows[k], current, best)) break;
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

}  // namespace halbrin
