// ring.h: the next-nearest unvisited neighbour of a vertex.
#ifndef HALBRIN_SEARCH_RING_H
#define HALBRIN_SEARCH_RING_H

#include <cstdint>

namespace halbrin {

// Bytes per element of the ring step's block: a double and two int32_t.
inline constexpr int32_t kRingElementSize = 16;

// The vertex closest to query q among the vertices of the simplices around
// centre that do not carry the stamp q+1 in callState.visitStamp; the centre
// itself when there is none. Stamps nothing; the caller stamps what it gets.
// Needs callState.ring set up on a block of ringCapacity() elements.
int32_t nearestUnvisitedNeighbour(int32_t q, int32_t centre);

// Elements the ring step needs for any centre: dim+1 per simplex of the
// longest column the step scans, and one for the start. Reads the incidence
// index.
int32_t ringCapacity();

// Lays callState.ring over block, a host block of capacity elements of
// kRingElementSize bytes.
void setRingBlock(void* block, int32_t capacity);

}  // namespace halbrin

#endif
