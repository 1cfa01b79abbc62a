// entry.cpp: zelFunction, the module's one export.
//
//   [INDEX, COORDS] = halbrin(X, TRIANGLE, XI, 0)   enclosing simplex, barycentric coordinates
//   [INDEX, DIST2]  = halbrin(X, TRIANGLE, XI, 1)   nearest vertex found, squared distance
//   INDEX           = halbrin(X, TRIANGLE, XI, 2)   enclosing simplex only
//
// X is dim by numPoints (one vertex per column), TRIANGLE numSimplices by dim+1
// (1-based vertex numbers), XI dim by numQueries. INDEX is numQueries by 1 and
// holds 1-based simplex (or vertex) numbers, NaN where no simplex is found;
// COORDS is dim+1 by numQueries; DIST2 numQueries by 1.
//
// Example: X = [0 1 1 0; 0 0 1 1], TRIANGLE = [1 2 3; 1 3 4], XI = [0.25; 0.75]
// and mode 0 give INDEX = 2 and COORDS = [0.25; 0.25; 0.5].
//
// HOW IT WORKS: the arguments are checked first, in a fixed order, each failure
// ending the call with its message before anything is created. Then the sizes
// and data pointers go into callState, the host's "sparse" builds the vertex-to-
// simplex index, the outputs and working blocks of the mode are created, and
// the query driver fills the outputs. The working blocks are the coordinates
// of the last containment test (mode 0), the visit stamps and the ring step's
// order of neighbours (every mode but 1). At the end the working blocks and the
// index are released; the outputs belong to the host. On an error nothing is
// released here: the host reclaims what the call created.
//
// A mode other than 0, 1 and 2 searches like mode 2. A mode 0 call that asked
// for fewer than two outputs still computes the coordinates (the search is the
// same), but the host's table then has one slot, so the coordinates matrix is
// released here instead of being stored in a slot that does not exist.
#include "exact/tolerance.h"
#include "module/messages.h"
#include "module/query_driver.h"
#include "search/call_state.h"
#include "search/incidence.h"
#include "search/ring.h"
#include "zel.h"

#include <cstdint>

namespace {

constexpr int32_t kNumInputs = 4;
constexpr int32_t kMaxOutputs = 2;
constexpr int32_t kBlockElementSize = 8;  // working blocks hold doubles

}  // namespace

extern "C" ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                              const HostArray* inputs[]) {
    using namespace halbrin;
    callState = CallState{};
    CallState& cs = callState;

    if (numInputs > kNumInputs) zelErrMsgTxt(kTooManyInputs);
    if (numInputs < kNumInputs) zelErrMsgTxt(kNotEnoughInputs);
    if (numOutputs > kMaxOutputs) zelErrMsgTxt(kTooManyOutputs);
    const HostArray* const x = inputs[0];
    const HostArray* const triangle = inputs[1];
    const HostArray* const xi = inputs[2];
    const HostArray* const modeArgument = inputs[3];
    if (qvGetM(modeArgument) <= 0 || qvGetN(modeArgument) <= 0) zelErrMsgTxt(kEmptyMode);
    const auto searchMode = static_cast<SearchMode>(truncateToInt32(qvGetPr(modeArgument)[0]));
    cs.dim = qvGetM(x);
    if (qvGetM(xi) != cs.dim) zelErrMsgTxt(kDimensionMismatch);
    if (static_cast<int64_t>(qvGetN(triangle)) != static_cast<int64_t>(cs.dim) + 1) {
        zelErrMsgTxt(kBadTriangle);
    }
    const int32_t n = cs.dim + 1;  // vertices per simplex; fits, it is a column count

    cs.numPoints = qvGetN(x);
    cs.points = qvGetPr(x);
    cs.numSimplices = qvGetM(triangle);
    cs.simplices = qvGetPr(triangle);
    cs.numQueries = qvGetN(xi);
    cs.queries = qvGetPr(xi);
    if (cs.numSimplices == 0) {
        outputs[0] = qvCreateDoubleMatrix(0, 0, 0);
        return;
    }
    cs.tableSize = static_cast<int32_t>(static_cast<int64_t>(n) * cs.numSimplices);

    cs.nan = qvGetNaN();
    cs.infinity = qvGetInf();
    const double eps = qvGetEps();
    cs.baryTol = exact::baryTolerance(cs.dim, eps);

    HostArray* const incidenceMatrix = buildIncidenceIndex(cs.numSimplices, n, cs.numPoints, cs.simplices);
    cs.convergenceWarned = false;
    cs.nearestVertex = toZeroBased(cs.simplices[0]);

    // The host's table has max(numOutputs, 1) slots; none beyond is written.
    const int32_t numSlots = numOutputs > 1 ? numOutputs : 1;
    HostArray* const indexOut = qvCreateDoubleMatrix(cs.numQueries, 1, 0);
    outputs[0] = indexOut;
    HostArray* coordsOut = nullptr;
    HostArray* distOut = nullptr;
    double* coordsScratch = nullptr;
    void* ringBlock = nullptr;
    if (searchMode == SearchMode::nearest) {
        if (numOutputs == 2) {
            distOut = qvCreateDoubleMatrix(cs.numQueries, 1, 0);
            outputs[1] = distOut;
        }
    } else {
        if (searchMode == SearchMode::locate) {
            coordsOut = qvCreateDoubleMatrix(n, cs.numQueries, 0);
            if (numSlots > 1) outputs[1] = coordsOut;
            coordsScratch = static_cast<double*>(qvCalloc(n, kBlockElementSize));
        }
        cs.visitStamp = static_cast<double*>(qvCalloc(cs.numPoints, kBlockElementSize));
        const int32_t ringElements = ringCapacity();
        ringBlock = qvCalloc(ringElements, kRingElementSize);
        setRingBlock(ringBlock, ringElements);
    }

    cs.lastSimplex = 0;
    runQueries(searchMode, numOutputs, qvGetPr(indexOut), coordsOut != nullptr ? qvGetPr(coordsOut) : nullptr,
               distOut != nullptr ? qvGetPr(distOut) : nullptr, coordsScratch);

    if (coordsOut != nullptr && numSlots < 2) qvDestroyArray(coordsOut);
    if (coordsScratch != nullptr) qvFree(coordsScratch);
    if (cs.visitStamp != nullptr) qvFree(cs.visitStamp);
    if (ringBlock != nullptr) qvFree(ringBlock);
    qvDestroyArray(incidenceMatrix);
}
