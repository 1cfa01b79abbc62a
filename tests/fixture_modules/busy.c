/*
** busy: marks itself busy in module-level state, does host work for as many
** rounds as its input says, and checks at every round that no other call has
** run in between. Two threads calling it at once must be serialised by the
** host; interleaved calls end with "busy: calls interleaved".
*/
#include "zel.h"

static volatile int busy;       /* 1 while a call runs */
static volatile long callsSeen; /* calls that have started */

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
        if (callsSeen != mine) {
            busy = 0;
            zelErrMsgTxt("busy: calls interleaved");
        }
    }
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[0])[0] = (double)mine;
    busy = 0;
}
