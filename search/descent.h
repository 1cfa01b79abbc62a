// descent.h: greedy walk from a start vertex towards the query.
#ifndef HALBRIN_SEARCH_DESCENT_H
#define HALBRIN_SEARCH_DESCENT_H

#include <cstdint>

namespace halbrin {

// Walks from start (0-based) to a vertex none of whose neighbours is strictly
// closer to query q, moving to the first strictly closer vertex met, and
// returns it; *distance receives its squared distance to the query. Relies on
// the incidence index in callState. A used-up budget ends the walk where it
// stands, with the convergence warning (once per call).
int32_t descendToNearestVertex(int32_t q, int32_t start, double* distance);

}  // namespace halbrin

#endif
