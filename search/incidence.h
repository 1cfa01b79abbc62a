// incidence.h: the vertex-to-simplex index, built once per call by the host.
#ifndef HALBRIN_SEARCH_INCIDENCE_H
#define HALBRIN_SEARCH_INCIDENCE_H

#include "qv.h"

#include <cstdint>

namespace halbrin {

// Has the host's "sparse" build the numSimplices-by-numPoints incidence matrix
// of the simplex table (numSimplices >= 1 rows of numColumns 1-based vertex
// numbers), sets callState.incidenceRows and incidenceStarts into it and returns
// it; the caller releases it at the end of the call. Ends the call with
// "point to triangle matrix must be sparse." when the host returns a full matrix.
HostArray* buildIncidenceIndex(int32_t numSimplices, int32_t numColumns, int32_t numPoints, const double* table);

}  // namespace halbrin

#endif
