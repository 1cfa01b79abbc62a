// ring.cpp: one step of the neighbour ring expansion.
//
// When no simplex around the nearest vertex holds the query, the driver widens
// the search to the simplices around that vertex's neighbours, nearest first.
// Each step scans the whole column of the centre again, in index order, each
// simplex in vertex-column order, measures every vertex not yet stamped for
// this query, and keeps the closest; the driver stamps it before the next step,
// so successive steps offer the neighbours in order of increasing distance and
// finally the centre itself (which the driver stamped first).
//
// A candidate replaces the best unless it is greater than or equal to it: ties
// keep the vertex met first, and a NaN distance is always taken. A budget of
// (dim+1)*numSimplices charged once per scanned simplex can only run out with
// dim 0 and a centre in every simplex; then the step warns (once per call).
//
// Example: centre vertex 1 of the simplices (1 2 3) and (1 3 4), query closest
// to vertex 4, then 3, then 2, vertex 1 stamped: the steps return 4, 3, 2, and
// then 1, the centre, once all three are stamped too.
#include "search/ring.h"

#include "search/geometry.h"

#include <cstddef>

namespace halbrin {

int32_t nearestUnvisitedNeighbour(int32_t q, int32_t centre) {
    const int32_t* const rows = callState.incidenceRows;
    const int32_t* const starts = callState.incidenceStarts;
    const double* const visitStamp = callState.visitStamp;
    const std::ptrdiff_t tableSize = callState.tableSize;
    const std::ptrdiff_t stride = callState.numSimplices;
    const double stamp = static_cast<double>(q) + 1.0;
    int32_t budget = callState.tableSize;
    double best = callState.infinity;
    int32_t result = centre;
    const int32_t end = starts[centre + 1];
    for (int32_t k = starts[centre]; k < end; ++k) {
        if (budget <= 0) break;
        for (std::ptrdiff_t e = rows[k]; e < tableSize; e += stride) {
            const int32_t v = vertexAt(e);
            if (visitStamp[v] == stamp) continue;  // visited for this query
            const double d = squaredDistance(q, v);
            if (!(d >= best)) {  // strictly closer, or a NaN on either side
                best = d;
                result = v;
            }
        }
        --budget;
    }
    if (budget == 0) warnNotConvergedOnce();
    return result;
}

}  // namespace halbrin
