// call_state.h: the one record of what a call of the module knows.
//
// The entry point fills CallState at the start of every call (its first
// statement resets it wholesale, so nothing survives a previous call, aborted
// or not), and the search functions read it instead of taking long argument
// lists. Sizes and data pointers are read from the host once, by the entry
// point, never inside the walk. Every pointer refers to host memory and is
// valid during the current call only.
//
// Numbers of vertices and simplices are 1-based doubles at the boundary and
// 0-based int32_t inside the module; toZeroBased converts one.
#ifndef HALBRIN_SEARCH_CALL_STATE_H
#define HALBRIN_SEARCH_CALL_STATE_H

#include <cmath>
#include <cstdint>

namespace halbrin {

// The ring step's order of the centre's neighbours for one query (ring.cpp):
// three arrays of capacity elements in one host block, and where the step
// stands in them. Reset with the rest of the record; the block is the entry
// point's.
struct RingOrder {
    double* distances = nullptr;  // squared distance of each unstamped vertex met, in scan order
    int32_t* vertices = nullptr;  // the 0-based vertex of each
    int32_t* heap = nullptr;      // positions into the two above, ordered by distance
    int32_t query = -1;           // the query and centre the arrays hold; -1: none yet
    int32_t centre = -1;
    int32_t count = 0;     // vertices met by the scan
    int32_t boundary = 0;  // scan position from which on the heap is complete (see ring.cpp)
    int32_t heapSize = 0;
    bool budgetUsedUp = false;  // the scan stopped on its budget: the step warns
};

struct CallState {
    int32_t dim = 0;                           // coordinates per point: rows of X
    int32_t numPoints = 0;                     // vertices: columns of X
    int32_t numSimplices = 0;                  // simplices: rows of TRIANGLE
    int32_t numQueries = 0;                    // query points: columns of XI
    int32_t tableSize = 0;                     // (dim+1)*numSimplices: doubles in simplices
    const double* points = nullptr;            // dim x numPoints, column-major; the host's input X
    const double* simplices = nullptr;         // numSimplices x (dim+1), 1-based vertex numbers; input TRIANGLE
    const double* queries = nullptr;           // dim x numQueries, column-major; input XI
    const int32_t* incidenceRows = nullptr;    // 0-based simplex numbers, column by column; in incidenceMatrix
    const int32_t* incidenceStarts = nullptr;  // numPoints+1 column starts into incidenceRows; in incidenceMatrix
    double* visitStamp = nullptr;              // numPoints doubles from qvCalloc (every mode but 1); q+1 marks a
                                               // vertex visited by query q; owned by the entry point
    double baryTol = 0.0;                      // smallest barycentric coordinate accepted, -(dim+1)*sqrt(eps)
    double infinity = 0.0;                     // the host's +infinity, the ring step's starting best
    double nan = 0.0;                          // the host's NaN, written for a query no simplex holds
    int32_t lastSimplex = 0;                   // 0-based simplex tested first for the next query (not mode 1)
    int32_t nearestVertex = 0;                 // 0-based vertex the next descent starts from
    bool convergenceWarned = false;            // the one warning has been given in this call
    RingOrder ring;                            // the ring step's working order (every mode but 1)
};

// The state of the call in progress; meaningless between calls.
extern CallState callState;

// A boundary double as the host converts it to an integer: truncation toward
// zero to 64 bits, of which the low 32 are kept; NaN, the infinities and
// magnitudes of 2^63 or more give 0 (where a plain cast would be undefined).
inline int32_t truncateToInt32(double value) {
    if (!(std::fabs(value) < 0x1p63)) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(value));
}

// The 0-based number of a 1-based vertex number stored as a double.
inline int32_t toZeroBased(double number) {
    return static_cast<int32_t>(static_cast<uint32_t>(truncateToInt32(number)) - 1u);
}

// Gives "One or more points did not converge." unless this call already gave it.
void warnNotConvergedOnce();

}  // namespace halbrin

#endif
