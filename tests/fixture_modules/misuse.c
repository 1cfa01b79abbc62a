/*
** misuse: does one wrong thing with the host, chosen by its first input, so
** that a test can check that each is a clear host error and never a crash.
** The second input, when given, is a size some cases use.
*/
#include "zel.h"

#include <stddef.h>

/* Numbering starts at 1 and rises by one to 24 for DestroyLargeTwice. Callers pass the bare
   number, so a new case belongs at the end, where it shifts no other. */
enum {
    DestroyTwice = 1,
    DestroyInput,
    NullToGetM,
    ForeignToGetPr,
    FreeArrayData,
    FreeTwice,
    OverrunThenDestroy,
    OverrunBlockThenFree,
    OutputIsInput,
    SameOutputTwice,
    OutputDestroyed,
    GetIrOfFull,
    NegativeRows,
    TooManyElements,
    Complex,
    NegativeCount,
    HugeArray,
    OverrunLeftAlive,
    FreeNull,
    DestroyNull,
    BlockAsArray,
    ForeignToFree,
    SmallIntegerAsArray,
    DestroyLargeTwice
};

/* A static object of the module's own, the size of a header: a foreign handle. */
static double foreign[16];

ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                   const HostArray* inputs[]) {
    (void)numOutputs;
    if (numInputs < 1) zelErrMsgTxt("misuse: needs the case number");
    const int which = (int)qvGetPr(inputs[0])[0];
    const int32_t size = numInputs > 1 ? (int32_t)qvGetPr(inputs[1])[0] : 0;
    /* Both are made before the switch, so they are alive in every case; what a case does not
       release is left to the host. */
    HostArray* a = qvCreateDoubleMatrix(3, 3, 0);
    void* block = qvCalloc(4, 8);
    switch (which) {
    case DestroyTwice:
        qvDestroyArray(a);
        qvDestroyArray(a);
        break;
    case DestroyInput:
        qvDestroyArray((HostArray*)inputs[0]);
        break;
    case NullToGetM:
        (void)qvGetM(NULL);
        break;
    case ForeignToGetPr:
        (void)qvGetPr((const HostArray*)(void*)foreign);
        break;
    case FreeArrayData:
        qvFree(qvGetPr(a));
        break;
    case FreeTwice:
        qvFree(block);
        qvFree(block);
        break;
    /* The 3-by-3 array has elements 0 to 8, so index 9 is the first double past its end. */
    case OverrunThenDestroy:
        qvGetPr(a)[9] = 1.0;
        qvDestroyArray(a);
        break;
    /* The block holds 4 doubles, so index 4 is the first one past it. */
    case OverrunBlockThenFree:
        ((double*)block)[4] = 1.0;
        qvFree(block);
        break;
    /* A wrong output can only be judged after the call ends, so this case and the next two return
       instead of breaking to the final error. */
    case OutputIsInput:
        outputs[0] = (HostArray*)inputs[0];
        return;
    case SameOutputTwice:
        outputs[0] = a;
        outputs[1] = a;
        return;
    case OutputDestroyed:
        outputs[0] = a;
        qvDestroyArray(a);
        return;
    case GetIrOfFull:
        (void)qvGetIr(a);
        break;
    case NegativeRows:
        (void)qvCreateDoubleMatrix(-1, 2, 0);
        break;
    /* Each dimension fits an int32_t, but the product, 4,900,000,000, does not fit in 32 bits. */
    case TooManyElements:
        (void)qvCreateDoubleMatrix(70000, 70000, 0);
        break;
    case Complex:
        (void)qvCreateDoubleMatrix(1, 1, 1);
        break;
    case NegativeCount:
        (void)qvCalloc(-1, 8);
        break;
    case HugeArray:
        (void)qvCreateDoubleMatrix(size, size, 0);
        break;
    /* Nothing releases the overrun array here, and the call returns normally with a valid output,
       so the stray write can only be noticed when the host cleans up. */
    case OverrunLeftAlive:
        qvGetPr(a)[9] = 1.0;
        outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
        return;
    case FreeNull:
        qvFree(NULL);
        break;
    case DestroyNull:
        qvDestroyArray(NULL);
        break;
    case BlockAsArray:
        (void)qvGetM((const HostArray*)block);
        break;
    case ForeignToFree:
        /* The middle of the array: 64 bytes of the module's own memory lie on either side of the
           pointer. */
        qvFree(&foreign[8]);
        break;
    case SmallIntegerAsArray:
        (void)qvGetN((const HostArray*)(size_t)24);
        break;
    case DestroyLargeTwice: {
        HostArray* large = qvCreateDoubleMatrix(size, size, 0);
        qvDestroyArray(large);
        qvDestroyArray(large);
        break;
    }
    default:
        zelErrMsgTxt("misuse: unknown case");
    }
    /* Reached by the cases that break, when the host call returned instead of ending the call. */
    zelErrMsgTxt("misuse: the host let the misuse pass");
}
