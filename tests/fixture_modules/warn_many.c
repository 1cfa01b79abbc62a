/*
** warn_many: gives the warning "warn_many: again" as many times as its first
** input says, with "warn_many: first" before and "warn_many: last" after, and
** then as many distinct numbered warnings as its second input says. Succeeds
** with no output.
*/
#include "zel.h"

#include <stdio.h>

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    (void)outputs;
    if (numInputs != 2) zelErrMsgTxt("warn_many: needs two inputs");
    const long repeats = (long)qvGetPr(inputs[0])[0];
    const long distinct = (long)qvGetPr(inputs[1])[0];
    zelWarnMsgTxt("warn_many: first");
    for (long k = 0; k < repeats; ++k) zelWarnMsgTxt("warn_many: again");
    zelWarnMsgTxt("warn_many: last");
    for (long k = 0; k < distinct; ++k) {
        char text[64];
        snprintf(text, sizeof text, "warn_many: number %ld", k);
        zelWarnMsgTxt(text);
    }
}
