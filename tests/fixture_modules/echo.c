/*
** echo: output k is a new copy of input k, for as many slots as were asked for
** (at least one) and as there are inputs; the other slots stay unset.
*/
#include "zel.h"

#include <string.h>

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    const int32_t slots = numOutputs > 0 ? numOutputs : 1;
    for (int32_t k = 0; k < slots && k < numInputs; ++k) {
        const int32_t m = qvGetM(inputs[k]);
        const int32_t n = qvGetN(inputs[k]);
        outputs[k] = qvCreateDoubleMatrix(m, n, 0);
        if (m > 0 && n > 0) memcpy(qvGetPr(outputs[k]), qvGetPr(inputs[k]), (size_t)m * (size_t)n * sizeof(double));
    }
}
