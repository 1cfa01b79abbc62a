/*
** unknown_callback: calls back into the host for a function it does not have.
*/
#include "zel.h"

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    (void)numInputs;
    (void)inputs;
    HostArray* args[1] = {qvCreateDoubleMatrix(1, 1, 0)};
    zelCallKORVEX(1, outputs, 1, args, "foo");
    zelErrMsgTxt("unknown_callback: reached the code after the failed call-back");
}
