/*
** wrong_export: a shared library whose entry point has the wrong name, so the
** loader must refuse it.
*/
#include "zel.h"

ZEL_MODULE_EXPORT void zelFunc(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, const HostArray* inputs[]);

ZEL_MODULE_EXPORT void zelFunc(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, const HostArray* inputs[]) {
    (void)numOutputs;
    (void)outputs;
    (void)numInputs;
    (void)inputs;
}
