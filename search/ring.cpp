// ring.cpp: one step of the neighbour ring expansion.
//
// When no simplex around the nearest vertex holds the query, the driver widens
// the search to the simplices around that vertex's neighbours, nearest first.
// The step's answer is defined by a scan: the column of the centre in index
// order, each simplex in vertex-column order, every vertex not yet stamped for
// this query measured, and the candidate taken unless its distance is greater
// than or equal to the best so far, which starts at infinity. Ties thus keep
// the vertex met first, and a NaN distance is always taken (after it, the next
// vertex met is too). A vertex in several simplices is met once per simplex.
// The driver stamps what it is offered before the next step, so successive
// steps offer the neighbours in order of increasing distance and finally the
// centre itself (which the driver stamped first). A budget of
// (dim+1)*numSimplices charged once per scanned simplex can only run out with
// dim 0 and a centre in every simplex; then the step warns (once per call).
//
// HOW IT WORKS: repeating that scan for every step costs the square of the
// centre's degree per query. Instead the first step of a query scans once and
// keeps what it met, in scan order (callState.ring), and every step answers
// from that, with the scan's own result. Follow the scan over what is still
// unstamped: up to the last NaN distance the best is lost, the vertex right
// after it is taken whatever its distance, and from there on the best is the
// smallest distance, the first met among equals. So the answer is the first
// met smallest distance after the last unstamped NaN, or that NaN's vertex
// when nothing is after it. The start (infinity, the centre) counts as a
// candidate at position -1 that is never stamped. A heap keyed by (distance,
// position) holds the positions after the boundary, the last unstamped NaN;
// stamping only ever removes vertices, so the boundary only moves back and
// each position joins the heap once, and a stamped vertex leaves the heap when
// it reaches the top. A query costs O(d log d) for d vertices met.
//
// Example: centre vertex 1 of the simplices (1 2 3) and (1 3 4), query closest
// to vertex 4, then 3, then 2, vertex 1 stamped: the scan meets 2, 3, 3, 4; the
// steps return 4, 3, 2, and then 1, the centre, once all three are stamped.
// With a NaN query every distance is NaN and the steps return 4, 3, 2: each
// time the last unstamped vertex met.
#include "search/ring.h"

#include "search/geometry.h"

#include <algorithm>
#include <cstddef>

namespace halbrin {

namespace {

constexpr int32_t kStart = -1;  // the scan position of the start, (infinity, centre)

double distanceOf(const RingOrder& ring, int32_t position) {
    return position == kStart ? callState.infinity : ring.distances[position];
}

int32_t vertexOf(const RingOrder& ring, int32_t position) {
    return position == kStart ? ring.centre : ring.vertices[position];
}

bool stampedAt(const RingOrder& ring, int32_t position, double stamp) {
    return position != kStart && callState.visitStamp[ring.vertices[position]] == stamp;
}

// The heap's order, for positions whose distance is not NaN: a position that
// compares after another lies deeper. Smaller distance first, then met first.
struct ComesAfter {
    const RingOrder& ring;
    bool operator()(int32_t a, int32_t b) const {
        const double da = distanceOf(ring, a);
        const double db = distanceOf(ring, b);
        return da > db || (da == db && a > b);
    }
};

// The scan of the step for query q around centre, keeping every unstamped
// vertex met with its distance, in order.
void scanAround(int32_t q, int32_t centre) {
    RingOrder& ring = callState.ring;
    const int32_t* const rows = callState.incidenceRows;
    const int32_t* const starts = callState.incidenceStarts;
    const double* const visitStamp = callState.visitStamp;
    const std::ptrdiff_t tableSize = callState.tableSize;
    const std::ptrdiff_t stride = callState.numSimplices;
    const double stamp = static_cast<double>(q) + 1.0;
    int32_t budget = callState.tableSize;
    int32_t count = 0;
    const int32_t end = starts[centre + 1];
    for (int32_t k = starts[centre]; k < end; ++k) {
        if (budget <= 0) break;
        for (std::ptrdiff_t e = rows[k]; e < tableSize; e += stride) {
            const int32_t v = vertexAt(e);
            if (visitStamp[v] == stamp) continue;  // visited for this query
            ring.distances[count] = squaredDistance(q, v);
            ring.vertices[count] = v;
            ++count;
        }
        --budget;
    }
    ring.query = q;
    ring.centre = centre;
    ring.count = count;
    ring.boundary = count - 1;
    ring.heapSize = 0;
    ring.budgetUsedUp = budget == 0;
}

}  // namespace

int32_t nearestUnvisitedNeighbour(int32_t q, int32_t centre) {
    RingOrder& ring = callState.ring;
    if (ring.query != q || ring.centre != centre) scanAround(q, centre);
    const double stamp = static_cast<double>(q) + 1.0;
    const ComesAfter comesAfter{ring};
    int32_t* const heap = ring.heap;

    // Back to the last unstamped NaN (or past the start), every other
    // distance on the way into the heap.
    for (; ring.boundary >= kStart; --ring.boundary) {
        const int32_t p = ring.boundary;
        if (std::isnan(distanceOf(ring, p))) {
            if (!stampedAt(ring, p, stamp)) break;
            continue;
        }
        heap[ring.heapSize++] = p;
        std::push_heap(heap, heap + ring.heapSize, comesAfter);
    }
    while (ring.heapSize > 0 && stampedAt(ring, heap[0], stamp)) {
        std::pop_heap(heap, heap + ring.heapSize, comesAfter);
        --ring.heapSize;
    }
    // An empty heap means the boundary stands on an unstamped NaN: the start
    // itself is in the heap once the boundary has passed it, and never leaves.
    const int32_t result = vertexOf(ring, ring.heapSize > 0 ? heap[0] : ring.boundary);
    if (ring.budgetUsedUp) warnNotConvergedOnce();
    return result;
}

int32_t ringCapacity() {
    const int32_t* const starts = callState.incidenceStarts;
    int64_t longest = 0;
    for (int32_t v = 0; v < callState.numPoints; ++v) {
        const int64_t scanned = std::min<int64_t>(starts[v + 1] - starts[v], callState.tableSize);
        longest = std::max(longest, scanned);
    }
    // dim+1 vertices met per simplex scanned, and the heap may hold the start
    // besides. A column lists each simplex once, so this is at most the table
    // size plus one.
    return static_cast<int32_t>(longest * (static_cast<int64_t>(callState.dim) + 1) + 1);
}

void setRingBlock(void* block, int32_t capacity) {
    RingOrder& ring = callState.ring;
    const auto size = static_cast<std::ptrdiff_t>(capacity);
    ring.distances = static_cast<double*>(block);
    ring.vertices = reinterpret_cast<int32_t*>(ring.distances + size);
    ring.heap = ring.vertices + size;
}

}  // namespace halbrin
