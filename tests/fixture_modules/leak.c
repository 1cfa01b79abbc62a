/*
** leak: succeeds with one 1-by-1 output holding 42, releases one temporary
** properly and leaves two arrays and one block for the host to reclaim.
*/
#include "zel.h"

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    (void)numInputs;
    (void)inputs;
    qvDestroyArray(qvCreateDoubleMatrix(3, 3, 0));
    (void)qvCreateDoubleMatrix(4, 1, 0);
    (void)qvCreateDoubleMatrix(0, 7, 0);
    (void)qvCalloc(10, 8);
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[0])[0] = 42.0;
}
