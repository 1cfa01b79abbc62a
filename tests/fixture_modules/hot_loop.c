/*
** hot_loop: repeats the host traffic of one containment test as many times as
** its first input says: create an n-by-n and an n-by-1 array, solve with
** "mldivide", destroy all three. n is the second input (3 or 4 in a mesh
** search). The output is the last solution. A third input that is nonzero
** leaves out the call-back: only the two arrays are created and destroyed, and
** the output is a 1-by-1 zero. Used to time the host's side of the search.
*/
#include "zel.h"

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs < 2) zelErrMsgTxt("hot_loop: needs two inputs (repeats, n)");
    const long repeats = (long)qvGetPr(inputs[0])[0];
    const int32_t n = (int32_t)qvGetPr(inputs[1])[0];
    if (numInputs > 2 && qvGetPr(inputs[2])[0] != 0.0) {
        for (long r = 0; r < repeats; ++r) {
            HostArray* a = qvCreateDoubleMatrix(n, n, 0);
            HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
            qvDestroyArray(a);
            qvDestroyArray(b);
        }
        outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
        return;
    }
    for (long r = 0; r < repeats; ++r) {
        HostArray* a = qvCreateDoubleMatrix(n, n, 0);
        HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
        double* pa = qvGetPr(a);
        double* pb = qvGetPr(b);
        /* The unit simplex: column c is 1 over vertex c, (0,..,0) then e_1 .. e_dim. */
        for (int32_t c = 0; c < n; ++c) {
            pa[c * n] = 1.0;
            for (int32_t k = 1; k < n; ++k) pa[c * n + k] = c == k ? 1.0 : 0.0;
        }
        pb[0] = 1.0;
        for (int32_t k = 1; k < n; ++k) pb[k] = 0.5 / (double)n;
        HostArray* args[2] = {a, b};
        HostArray* result[1] = {0};
        zelCallKORVEX(1, result, 2, args, "mldivide");
        qvDestroyArray(a);
        qvDestroyArray(b);
        if (r + 1 == repeats)
            outputs[0] = result[0];
        else
            qvDestroyArray(result[0]);
    }
}
