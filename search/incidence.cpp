// incidence.cpp: the vertex-to-simplex incidence index.
//
// The walk needs, for every vertex, the simplices that use it. The host's sparse
// builder makes exactly that from triplets: sparse(I, J, 1, numSimplices,
// numPoints), with I(i, c) = i+1 and J the simplex table, gives a matrix with an
// entry (i, v) wherever simplex i names vertex v+1. Its compressed columns are
// the index: column v lists, in ascending order and each once, the 0-based
// simplices around vertex v. The walk only reads the row indices and column
// starts; the stored values are never looked at.
//
// Example: four vertices and the table rows (1 2 3) and (1 3 4) give the column
// starts 0 2 3 5 6 and the rows 0 1 | 0 | 0 1 | 1: vertex 1 lies in simplices
// 0 and 1, vertex 2 in 0 only, vertex 3 in both, vertex 4 in 1 only.
#include "search/incidence.h"

#include "search/call_state.h"
#include "search/messages.h"
#include "zel.h"

#include <cstddef>
#include <cstring>

namespace halbrin {

namespace {

// A new 1-by-1 host matrix holding value.
HostArray* createScalar(double value) {
    HostArray* scalar = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(scalar)[0] = value;
    return scalar;
}

}  // namespace

HostArray* buildIncidenceIndex(int32_t numSimplices, int32_t numColumns, int32_t numPoints, const double* table) {
    const std::ptrdiff_t rows = numSimplices;
    HostArray* rowNumbers = qvCreateDoubleMatrix(numSimplices, numColumns, 0);
    double* rowData = qvGetPr(rowNumbers);
    for (int32_t c = 0; c < numColumns; ++c) {
        double* column = rowData + c * rows;
        for (int32_t i = 0; i < numSimplices; ++i) column[i] = static_cast<double>(i) + 1.0;
    }
    // A copy, bit for bit: the builder gets an array of its own, not the input.
    HostArray* columnNumbers = qvCreateDoubleMatrix(numSimplices, numColumns, 0);
    std::memcpy(qvGetPr(columnNumbers), table, static_cast<size_t>(rows * numColumns) * sizeof(double));
    HostArray* value = createScalar(1.0);
    HostArray* rowCount = createScalar(static_cast<double>(numSimplices));
    HostArray* columnCount = createScalar(static_cast<double>(numPoints));

    HostArray* incidence = nullptr;
    HostArray* arguments[5] = {rowNumbers, columnNumbers, value, rowCount, columnCount};
    zelCallKORVEX(1, &incidence, 5, arguments, "sparse");
    qvDestroyArray(rowNumbers);
    qvDestroyArray(columnNumbers);
    qvDestroyArray(value);
    qvDestroyArray(rowCount);
    qvDestroyArray(columnCount);

    if (!qvIsSparse(incidence)) zelErrMsgTxt(kIndexNotSparse);
    callState.incidenceRows = qvGetIr(incidence);
    callState.incidenceStarts = qvGetJc(incidence);
    return incidence;
}

}  // namespace halbrin
