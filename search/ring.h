// ring.h: the next-nearest unvisited neighbour of a vertex.
#ifndef HALBRIN_SEARCH_RING_H
#define HALBRIN_SEARCH_RING_H

#include <cstdint>

namespace halbrin {

// The vertex closest to query q among the vertices of the simplices around
// centre that do not carry the stamp q+1 in callState.visitStamp; the centre
// itself when there is none. Stamps nothing; the caller stamps what it gets.
int32_t nearestUnvisitedNeighbour(int32_t q, int32_t centre);

}  // namespace halbrin

#endif
