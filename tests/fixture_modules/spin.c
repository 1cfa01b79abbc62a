/*
** spin: calls back over and over ("mldivide" on a 1-by-1 system) until told to
** stop, for tests of what may happen to a call while it runs. Input 1: a file
** descriptor to which it writes one byte after its first call-back, so that a
** test knows the call is under way (negative: none). Input 2: a file
** descriptor it polls after every call-back; once that is readable (a byte
** there, or its writing end closed) the call returns the number of call-backs
** it made. Its output and a qvCalloc block are alive the whole time, so that a
** call the host ends early (an interrupt) has something to reclaim. POSIX only.
*/
#include "zel.h"

#include <poll.h>
#include <unistd.h>

static int readable(int fd) {
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    return poll(&p, 1, 0) > 0;
}

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs != 2) zelErrMsgTxt("spin: needs two file descriptors (started, stop)");
    const int started = (int)qvGetPr(inputs[0])[0];
    const int stop = (int)qvGetPr(inputs[1])[0];
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    double* rounds = qvGetPr(outputs[0]);
    void* scratch = qvCalloc(16, 8);
    do {
        HostArray* args[2] = {qvCreateDoubleMatrix(1, 1, 0), qvCreateDoubleMatrix(1, 1, 0)};
        qvGetPr(args[0])[0] = 2.0;
        qvGetPr(args[1])[0] = 1.0;
        HostArray* result[1] = {0};
        zelCallKORVEX(1, result, 2, args, "mldivide");
        qvDestroyArray(result[0]);
        qvDestroyArray(args[0]);
        qvDestroyArray(args[1]);
        *rounds += 1.0;
        if (*rounds == 1.0 && started >= 0) {
            const char byte = 's';
            if (write(started, &byte, 1) != 1) zelErrMsgTxt("spin: cannot write to input 1");
        }
    } while (!readable(stop));
    qvFree(scratch);
}
