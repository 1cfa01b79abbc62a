/*
** keep_under: small arrays made and released out of stack order above one
** that stays alive. It makes K (2 by 2, holding 1 2 3 4), then repeats as
** often as its first input says: create A (3 by 3), b (3 by 1) and c (1 by 1),
** note whether any of their elements is not zero, fill them, destroy A, then
** c (unless the second input is nonzero: then c is left for the host), then b.
** Output 1 is K; output 2 (1 by 1) is the number of new arrays that were not
** all zeros.
*/
#include "zel.h"

static double nonZeros(HostArray* a, int32_t elements) {
    const double* p = qvGetPr(a);
    for (int32_t k = 0; k < elements; ++k)
        if (p[k] != 0.0) return 1.0;
    return 0.0;
}

static void fill(HostArray* a, int32_t elements, double value) {
    double* p = qvGetPr(a);
    for (int32_t k = 0; k < elements; ++k) p[k] = value + k;
}

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    if (numInputs != 2 || numOutputs != 2) zelErrMsgTxt("keep_under: [K, dirty] = f(repeats, leak)");
    const long repeats = (long)qvGetPr(inputs[0])[0];
    const int leak = qvGetPr(inputs[1])[0] != 0.0;
    HostArray* keep = qvCreateDoubleMatrix(2, 2, 0);
    fill(keep, 4, 1.0);
    double dirty = 0.0;
    for (long r = 0; r < repeats; ++r) {
        HostArray* a = qvCreateDoubleMatrix(3, 3, 0);
        HostArray* b = qvCreateDoubleMatrix(3, 1, 0);
        HostArray* c = qvCreateDoubleMatrix(1, 1, 0);
        dirty += nonZeros(a, 9) + nonZeros(b, 3) + nonZeros(c, 1);
        fill(a, 9, (double)r);
        fill(b, 3, -(double)r);
        fill(c, 1, 0.5);
        qvDestroyArray(a);
        if (!leak) qvDestroyArray(c);
        qvDestroyArray(b);
    }
    outputs[0] = keep;
    outputs[1] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[1])[0] = dirty;
}
