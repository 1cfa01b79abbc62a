/*
** large_blocks: uses host memory the way a call on a large mesh does, in
** pieces of n doubles: two n-by-1 temporaries (i = j = 1..n) handed to
** "sparse" for the n-by-n diagonal index, a qvCalloc block of n doubles and
** an n-by-1 output. Every new piece must arrive as zeros (else the call fails
** with "large_blocks: new memory is not zero-filled"), and the index must be
** the diagonal ("large_blocks: the index is wrong"); each piece is then
** written all over before it is released, so that memory handed out again
** unzeroed shows.
** With a nonzero second input the call fails on purpose once everything is
** made, leaving it all to the host. f(n, fail) -> out, out(k) = k.
*/
#include "zel.h"

#include <string.h>

static int allZero(const double* p, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        if (p[k] != 0.0) return 0;
    return 1;
}

static void fillFromOne(double* p, int32_t count) {
    for (int32_t k = 0; k < count; ++k) p[k] = (double)(k + 1);
}

static HostArray* newScalar(double value) {
    HostArray* a = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(a)[0] = value;
    return a;
}

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs != 2) zelErrMsgTxt("large_blocks: out = f(n, fail)");
    const int32_t n = (int32_t)qvGetPr(inputs[0])[0];
    const int fail = qvGetPr(inputs[1])[0] != 0.0;

    HostArray* i = qvCreateDoubleMatrix(n, 1, 0);
    HostArray* j = qvCreateDoubleMatrix(n, 1, 0);
    double* block = (double*)qvCalloc(n, 8);
    HostArray* out = qvCreateDoubleMatrix(n, 1, 0);
    outputs[0] = out;
    if (!allZero(qvGetPr(i), n) || !allZero(qvGetPr(j), n) || !allZero(block, n) || !allZero(qvGetPr(out), n))
        zelErrMsgTxt("large_blocks: new memory is not zero-filled");
    fillFromOne(qvGetPr(i), n);
    fillFromOne(qvGetPr(j), n);
    fillFromOne(block, n);
    fillFromOne(qvGetPr(out), n);

    HostArray* v = newScalar(1.0);
    HostArray* m = newScalar((double)n);
    HostArray* cols = newScalar((double)n);
    HostArray* args[5] = {i, j, v, m, cols};
    HostArray* index = 0;
    zelCallKORVEX(1, &index, 5, args, "sparse");
    /* The diagonal: sparse counts its columns in memory it takes as zeros. */
    const int32_t* rows = qvGetIr(index);
    const int32_t* starts = qvGetJc(index);
    for (int32_t k = 0; k < n; ++k)
        if (rows[k] != k || starts[k] != k) zelErrMsgTxt("large_blocks: the index is wrong");
    if (starts[n] != n) zelErrMsgTxt("large_blocks: the index is wrong");
    memset(qvGetPr(index), 0xAB, (size_t)n * sizeof(double));
    memset(qvGetIr(index), 0xAB, (size_t)n * sizeof(int32_t));
    memset(qvGetJc(index), 0xAB, (size_t)(n + 1) * sizeof(int32_t));
    if (fail) zelErrMsgTxt("large_blocks: failing on purpose");

    qvDestroyArray(index);
    qvDestroyArray(cols);
    qvDestroyArray(m);
    qvDestroyArray(v);
    qvFree(block);
    qvDestroyArray(j);
    qvDestroyArray(i);
}
