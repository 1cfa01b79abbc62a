// probe.cpp: a host module that runs one search kernel, for tests/search.
//
// The kernels call the host (arrays, call-backs, warnings), so they run inside
// a real call: this module links halbrin_search directly, sets up callState
// from its inputs as the module's entry point does, and runs the kernel the
// fourth input names on every query, each in a call of its own:
//
//   [V, D] = probe(X, TRIANGLE, XI, [1 start])         descent from start (1-based):
//                                                      vertex and squared distance per query
//   R      = probe(X, TRIANGLE, XI, [2 c_1 ... c_m])   ring steps around centre c_q for query
//                                                      q, the driver's way (the centre stamped
//                                                      first, every vertex offered stamped):
//                                                      column q lists what was offered, then NaN
//   [H, L] = probe(X, TRIANGLE, XI, [3 s coords])      containment test of simplex s per query;
//                                                      L holds the coordinates, or -7 where
//                                                      the test left them untouched
//   [I, J] = probe(X, TRIANGLE, XI, [4])               the incidence index: rows, column starts
//
// The stamps carry over from query to query, as in the module.
#include "exact/tolerance.h"
#include "search/call_state.h"
#include "search/containment.h"
#include "search/descent.h"
#include "search/incidence.h"
#include "search/ring.h"
#include "zel.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace halbrin;

constexpr double kUntouched = -7.0;

HostArray* create(int32_t rows, int32_t cols, double fill) {
    HostArray* a = qvCreateDoubleMatrix(rows, cols, 0);
    double* data = qvGetPr(a);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(rows) * cols; ++i) data[i] = fill;
    return a;
}

void descend(int32_t start, HostArray* outputs[]) {
    const int32_t m = callState.numQueries;
    outputs[0] = create(1, m, 0.0);
    outputs[1] = create(1, m, 0.0);
    for (int32_t q = 0; q < m; ++q) {
        double distance = 0.0;
        qvGetPr(outputs[0])[q] = descendToNearestVertex(q, start, &distance) + 1.0;
        qvGetPr(outputs[1])[q] = distance;
    }
}

void ring(const double* centres, HostArray* outputs[]) {
    const int32_t m = callState.numQueries;
    const int32_t numPoints = callState.numPoints;
    outputs[0] = create(numPoints, m, qvGetNaN());
    callState.visitStamp = static_cast<double*>(qvCalloc(numPoints, 8));
    const int32_t capacity = ringCapacity();
    void* block = qvCalloc(capacity, kRingElementSize);
    setRingBlock(block, capacity);
    for (int32_t q = 0; q < m; ++q) {
        double* offered = qvGetPr(outputs[0]) + static_cast<std::ptrdiff_t>(q) * numPoints;
        const int32_t centre = toZeroBased(centres[q]);
        const double stamp = static_cast<double>(q) + 1.0;
        callState.visitStamp[centre] = stamp;
        for (int32_t step = 0; step < numPoints; ++step) {
            const int32_t w = nearestUnvisitedNeighbour(q, centre);
            if (w == centre) break;
            callState.visitStamp[w] = stamp;
            offered[step] = w + 1.0;
        }
    }
    qvFree(block);
    qvFree(callState.visitStamp);
}

void contains(int32_t s, bool withCoordinates, HostArray* outputs[]) {
    const int32_t m = callState.numQueries;
    const int32_t n = callState.dim + 1;
    outputs[0] = create(1, m, 0.0);
    outputs[1] = create(n, m, kUntouched);
    for (int32_t q = 0; q < m; ++q) {
        double* coordinates = qvGetPr(outputs[1]) + static_cast<std::ptrdiff_t>(q) * n;
        qvGetPr(outputs[0])[q] = simplexContains(q, s, withCoordinates ? coordinates : nullptr);
    }
}

void incidence(HostArray* outputs[]) {
    const int32_t entries = callState.incidenceStarts[callState.numPoints];
    outputs[0] = create(1, entries, 0.0);
    outputs[1] = create(1, callState.numPoints + 1, 0.0);
    for (int32_t k = 0; k < entries; ++k) qvGetPr(outputs[0])[k] = callState.incidenceRows[k];
    for (int32_t v = 0; v <= callState.numPoints; ++v) qvGetPr(outputs[1])[v] = callState.incidenceStarts[v];
}

}  // namespace

extern "C" ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                              const HostArray* inputs[]) {
    if (numInputs != 4 || numOutputs > 2) zelErrMsgTxt("probe: four inputs, up to two outputs");
    callState = CallState{};
    CallState& cs = callState;
    cs.dim = qvGetM(inputs[0]);
    cs.numPoints = qvGetN(inputs[0]);
    cs.points = qvGetPr(inputs[0]);
    cs.numSimplices = qvGetM(inputs[1]);
    cs.simplices = qvGetPr(inputs[1]);
    cs.numQueries = qvGetN(inputs[2]);
    cs.queries = qvGetPr(inputs[2]);
    cs.tableSize = (cs.dim + 1) * cs.numSimplices;
    cs.nan = qvGetNaN();
    cs.infinity = qvGetInf();
    cs.baryTol = exact::baryTolerance(cs.dim, qvGetEps());
    const double* request = qvGetPr(inputs[3]);
    const int32_t length = qvGetM(inputs[3]) * qvGetN(inputs[3]);
    HostArray* index = buildIncidenceIndex(cs.numSimplices, cs.dim + 1, cs.numPoints, cs.simplices);
    const int32_t op = truncateToInt32(request[0]);
    if (op == 1 && length == 2)
        descend(toZeroBased(request[1]), outputs);
    else if (op == 2 && length == 1 + cs.numQueries)
        ring(request + 1, outputs);
    else if (op == 3 && length == 3)
        contains(toZeroBased(request[1]), request[2] != 0.0, outputs);
    else if (op == 4 && length == 1)
        incidence(outputs);
    else
        zelErrMsgTxt("probe: unknown request");
    qvDestroyArray(index);
}
