// query_driver.cpp: the per-query search.
//
// Mode 1 only descends from the previous query's nearest vertex to this one's
// and reports it. The other modes look for a simplex that holds the query, in
// this order, and stop at the first that does:
//   1. the simplex on which the previous search ended (lastSimplex);
//   2. after the descent, the simplices around the nearest vertex;
//   3. the simplices around each neighbour of the nearest vertex, nearest to
//      the query first (the ring expansion), until the ring is exhausted.
// Every simplex taken from a column becomes lastSimplex just before its test,
// so after a query it is the simplex found, or the last one tried.
//
// visitStamp marks the vertices the ring has offered: vertex v is visited for
// query q when visitStamp[v] == q+1. Stamps grow by one per query, so the block
// is never cleared: zeros and older stamps never match.
//
// Example: vertices (0,0) (1,0) (1,1) (0,1), simplices (1 2 3) and (1 3 4),
// query (0.25, 0.75), mode 0. Simplex 1 is tried first and fails; the descent
// from vertex 1 moves to vertex 4; the simplices around vertex 4 are tried and
// simplex 2 holds the query: index 2, coordinates 0.25 0.25 0.5.
#include "module/query_driver.h"

#include "search/call_state.h"
#include "search/containment.h"
#include "search/descent.h"
#include "search/ring.h"

#include <cstddef>

namespace halbrin {

namespace {

constexpr int32_t kNotFound = -1;  // no simplex holds the query

// Tests the simplices around vertex v in index order, each made lastSimplex
// first; returns the first that holds query q, or kNotFound. coordinates, when
// not null, receives the barycentric coordinates of a success.
int32_t simplexAround(int32_t q, int32_t v, double* coordinates) {
    const int32_t end = callState.incidenceStarts[v + 1];
    for (int32_t k = callState.incidenceStarts[v]; k < end; ++k) {
        callState.lastSimplex = callState.incidenceRows[k];
        if (simplexContains(q, callState.lastSimplex, coordinates) != 0) {
            return callState.lastSimplex;
        }
    }
    return kNotFound;
}

// The simplex search of every mode but 1 for query q, in the order above;
// returns the simplex found or kNotFound.
int32_t locateSimplex(int32_t q, double* coordinates) {
    if (simplexContains(q, callState.lastSimplex, coordinates) != 0) {
        return callState.lastSimplex;
    }
    double unused = 0.0;  // the descent's distance counts in mode 1 only
    callState.nearestVertex = descendToNearestVertex(q, callState.nearestVertex, &unused);
    const int32_t centre = callState.nearestVertex;
    int32_t found = simplexAround(q, centre, coordinates);
    if (found != kNotFound) return found;

    const int32_t numPoints = callState.numPoints;
    double* const visitStamp = callState.visitStamp;
    const double stamp = static_cast<double>(q) + 1.0;
    visitStamp[centre] = stamp;
    for (int32_t ring = 0; ring < numPoints; ++ring) {
        const int32_t w = nearestUnvisitedNeighbour(q, centre);
        if (w == centre) break;  // every neighbour offered already
        visitStamp[w] = stamp;
        found = simplexAround(q, w, coordinates);
        if (found != kNotFound) return found;
    }
    return kNotFound;
}

}  // namespace

void runQueries(SearchMode searchMode, int32_t numOutputs, double* indexOut, double* coordsOut, double* distOut,
                double* coordsScratch) {
    const int32_t numQueries = callState.numQueries;
    const std::ptrdiff_t n = callState.dim + 1;
    const double nan = callState.nan;
    if (searchMode == SearchMode::nearest) {
        for (int32_t q = 0; q < numQueries; ++q) {
            double distance = 0.0;
            callState.nearestVertex = descendToNearestVertex(q, callState.nearestVertex, &distance);
            indexOut[q] = static_cast<double>(callState.nearestVertex) + 1.0;
            if (numOutputs == 2) distOut[q] = distance;
        }
        return;
    }
    const bool withCoords = searchMode == SearchMode::locate;
    double* const coordinates = withCoords ? coordsScratch : nullptr;
    for (int32_t q = 0; q < numQueries; ++q) {
        const int32_t found = locateSimplex(q, coordinates);
        indexOut[q] = found != kNotFound ? static_cast<double>(found) + 1.0 : nan;
        if (withCoords) {
            double* column = coordsOut + q * n;
            for (std::ptrdiff_t j = 0; j < n; ++j) column[j] = found != kNotFound ? coordsScratch[j] : nan;
        }
    }
}

}  // namespace halbrin
