/*
** chunk_probe: a stand-in module for the tests of a search cut into chunks
** (frontend/chunks.h). It takes the module's four inputs and answers the
** first output only: for every query the number of queries in its call, so
** that the answers show where the chunks are. A query whose x is
**   -1  warns "chunk_probe: warned",
**   -3  warns "chunk_probe: other",
**   -2  fails the call with "chunk_probe: failed in the call whose first
**       query has y = Y", Y the y of the call's first query,
**   -4  kills the process that runs the call (SIGKILL),
**   -5  writes the process id and a newline to the FIFO named by the
**       environment variable HALBRIN_PROBE_FIFO, then calls back
**       ("mldivide", 1-by-1) for ever, so that the call ends only when the
**       host interrupts it or the process is ended.
** The queries are looked at in order, after the output is made. POSIX only.
*/
#include "zel.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void announce(void) {
    const char* fifo = getenv("HALBRIN_PROBE_FIFO");
    if (!fifo) zelErrMsgTxt("chunk_probe: HALBRIN_PROBE_FIFO is not set");
    const int fd = open(fifo, O_WRONLY);
    if (fd < 0) zelErrMsgTxt("chunk_probe: cannot open HALBRIN_PROBE_FIFO");
    char line[32];
    const int n = snprintf(line, sizeof line, "%ld\n", (long)getpid());
    const ssize_t written = write(fd, line, (size_t)n);
    close(fd);
    if (written != n) zelErrMsgTxt("chunk_probe: cannot write to HALBRIN_PROBE_FIFO");
}

static void callBackForEver(void) {
    for (;;) {
        HostArray* args[2] = {qvCreateDoubleMatrix(1, 1, 0), qvCreateDoubleMatrix(1, 1, 0)};
        qvGetPr(args[0])[0] = 2.0;
        qvGetPr(args[1])[0] = 1.0;
        HostArray* result[1] = {0};
        zelCallKORVEX(1, result, 2, args, "mldivide");
        qvDestroyArray(result[0]);
        qvDestroyArray(args[0]);
        qvDestroyArray(args[1]);
        const struct timespec pause = {0, 1000000}; /* not to spin a core */
        nanosleep(&pause, 0);
    }
}

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs != 4) zelErrMsgTxt("chunk_probe: expected 4 inputs");
    const int32_t rows = qvGetM(inputs[2]);
    const int32_t count = qvGetN(inputs[2]);
    if (rows < 2) zelErrMsgTxt("chunk_probe: queries need two rows");
    const double* xi = qvGetPr(inputs[2]);
    outputs[0] = qvCreateDoubleMatrix(count, 1, 0);
    double* index = qvGetPr(outputs[0]);
    for (int32_t q = 0; q < count; ++q) index[q] = count;
    for (int32_t q = 0; q < count; ++q) {
        const double x = xi[(size_t)q * (size_t)rows];
        if (x == -1)
            zelWarnMsgTxt("chunk_probe: warned");
        else if (x == -3)
            zelWarnMsgTxt("chunk_probe: other");
        else if (x == -4)
            kill(getpid(), SIGKILL);
        else if (x == -5) {
            announce();
            callBackForEver();
        } else if (x == -2) {
            char text[96];
            snprintf(text, sizeof text, "chunk_probe: failed in the call whose first query has y = %g", xi[1]);
            zelErrMsgTxt(text);
        }
    }
}
