/*
** failing_callback: asks "mldivide" to solve with a 2-by-3 matrix, which the
** built-in refuses. The refusal must end the whole call: the error after the
** call-back must never be reached.
*/
#include "zel.h"

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    (void)numInputs;
    (void)inputs;
    HostArray* args[2] = {qvCreateDoubleMatrix(2, 3, 0), qvCreateDoubleMatrix(2, 1, 0)};
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    HostArray* result[1] = {0};
    zelCallKORVEX(1, result, 2, args, "mldivide");
    zelErrMsgTxt("failing_callback: reached the code after the failed call-back");
}
