/*
** alloc_then_error: creates a temporary, a call-back result, a block and an
** output, then ends the call with an error. The host must release all four and
** hand the caller no output.
*/
#include "zel.h"

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    (void)numInputs;
    (void)inputs;
    HostArray* a = qvCreateDoubleMatrix(2, 2, 0);
    HostArray* b = qvCreateDoubleMatrix(2, 1, 0);
    double* pa = qvGetPr(a);
    pa[0] = 2.0;
    pa[3] = 4.0;
    HostArray* args[2] = {a, b};
    HostArray* solution[1] = {0};
    zelCallKORVEX(1, solution, 2, args, "mldivide");
    double* block = (double*)qvCalloc(16, 8);
    block[0] = 1.0;
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    zelErrMsgTxt("alloc_then_error: failing on purpose");
}
