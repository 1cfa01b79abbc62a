/*
** busy: notices a second call entering while one still runs. A call marks
** itself busy in module-level state and does as many rounds of host work as
** its input says; each round creates and destroys an array and calls back
** into the host's "mldivide". Between rounds it checks that no other call has
** started. A call that finds the mark set, or another call started, ends with
** "busy: calls interleaved". The one output counts the calls that have
** started so far, this one included, so serialised calls each see a
** different number.
*/
#include "zel.h"

static volatile int busy;       /* 1 while a call runs */
static volatile long callsSeen; /* calls that have started */

/* One call-back into the host: 2 \ 1. */
static void callBack(void) {
    HostArray* a = qvCreateDoubleMatrix(1, 1, 0);
    HostArray* b = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(a)[0] = 2.0;
    qvGetPr(b)[0] = 1.0;
    HostArray* args[2] = {a, b};
    HostArray* x = 0;
    zelCallKORVEX(1, &x, 2, args, "mldivide");
    qvDestroyArray(x);
    qvDestroyArray(b);
    qvDestroyArray(a);
}

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs != 1) zelErrMsgTxt("busy: needs the number of rounds");
    if (busy) zelErrMsgTxt("busy: calls interleaved");
    busy = 1;
    const long mine = ++callsSeen;
    const long rounds = (long)qvGetPr(inputs[0])[0];
    for (long r = 0; r < rounds; ++r) {
        qvDestroyArray(qvCreateDoubleMatrix(4, 4, 0));
        callBack();
        if (callsSeen != mine) {
            busy = 0;
            zelErrMsgTxt("busy: calls interleaved");
        }
    }
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[0])[0] = (double)mine;
    busy = 0;
}
