/*
** handshake: a call that waits inside the module for its caller's thread.
**
**   handshake(STARTED, ANSWER, SECONDS) -> 1
**
** STARTED and ANSWER are file descriptors (a pipe's write and read end). The
** call writes one byte to STARTED, then waits until a byte can be read from
** ANSWER, and returns 1. So a caller that runs code of its own while the call
** is open (reads STARTED, writes ANSWER) sees the call end; a caller that
** holds a lock through the call cannot answer, and after SECONDS the call
** ends with "handshake: no answer within the time-out". The time-out is there
** so that such a fault fails a test instead of hanging it. POSIX only.
*/
#define _POSIX_C_SOURCE 200809L
#include "zel.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs != 3) zelErrMsgTxt("handshake: needs STARTED, ANSWER and SECONDS");
    const int started = (int)qvGetPr(inputs[0])[0];
    const int answer = (int)qvGetPr(inputs[1])[0];
    const int millis = (int)(qvGetPr(inputs[2])[0] * 1000.0);
    if (write(started, "s", 1) != 1) zelErrMsgTxt("handshake: cannot write to STARTED");
    struct pollfd wait = {answer, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, millis);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) zelErrMsgTxt("handshake: cannot wait for ANSWER");
    if (ready == 0) zelErrMsgTxt("handshake: no answer within the time-out");
    char byte;
    if (read(answer, &byte, 1) != 1) zelErrMsgTxt("handshake: cannot read ANSWER");
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[0])[0] = 1.0;
}
