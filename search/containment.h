// containment.h: does a simplex hold a query point?
#ifndef HALBRIN_SEARCH_CONTAINMENT_H
#define HALBRIN_SEARCH_CONTAINMENT_H

#include <cstdint>

namespace halbrin {

// 1 when query q lies in simplex s (both 0-based) within callState.baryTol,
// else 0. In mode 0, and only on success, the dim+1 barycentric coordinates
// (in the simplex's vertex-column order) go to destination; in any other mode
// destination is not touched and may be null. One call-back to the host's
// "mldivide"; every array it handles is released before it returns.
int32_t simplexContains(int32_t q, int32_t s, double* destination, int32_t mode);

}  // namespace halbrin

#endif
