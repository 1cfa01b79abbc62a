// containment.h: does a simplex hold a query point?
#ifndef HALBRIN_SEARCH_CONTAINMENT_H
#define HALBRIN_SEARCH_CONTAINMENT_H

#include <cstdint>

namespace halbrin {

// 1 when query q lies in simplex s (both 0-based) within callState.baryTol,
// else 0. When coordinates is not null, and only on success, the dim+1
// barycentric coordinates (in the simplex's vertex-column order) go there;
// otherwise it is not touched. One call-back to the host's "mldivide"; every
// array it handles is released before it returns.
int32_t simplexContains(int32_t q, int32_t s, double* coordinates);

}  // namespace halbrin

#endif
