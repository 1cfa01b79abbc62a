// query_driver.h: answers the queries of one call, in order.
#ifndef HALBRIN_MODULE_QUERY_DRIVER_H
#define HALBRIN_MODULE_QUERY_DRIVER_H

#include "module/contract.h"

#include <cstdint>

namespace halbrin {

// Answers queries 0 .. numQueries-1 and writes element q of indexOut (and of
// distOut), column q of coordsOut. coordsOut and coordsScratch (dim+1 doubles)
// are used by locate only, distOut by nearest with two outputs only; the others
// may be null. Relies on callState: the index, visitStamp and the ring block
// (every mode but nearest), lastSimplex and nearestVertex as zelFunction set
// them; both carry over from query to query. callState.nan is written for a
// query that no simplex is found for.
void runQueries(SearchMode searchMode, int32_t numOutputs, double* indexOut, double* coordsOut, double* distOut,
                double* coordsScratch);

}  // namespace halbrin

#endif
