// qv.cpp: the qv* operations a module calls, as thin C faces over the allocator.
//
// Each face checks its arguments and either returns the answer or ends the
// call through qvi_raise, under the rule for long jumps in boundary/boundary.h.
// The accessors check a handle inline (an address test and the magic word) and
// leave finding the words for a bad one to a cold function.
#include "host_state.h"

#include <cinttypes>
#include <limits>

using namespace korvex::detail;

namespace {

// Ends the call for a handle that failed an accessor's inline check.
[[noreturn]]
#if defined(__GNUC__)
__attribute__((cold, noinline))
#endif
void failHandle(const HostArray* array, const char* operation, bool wantSparse) {
    checkHandle(array, operation, wantSparse);
    qvi_raise();
}

// What qvCreateDoubleMatrix does when the small-array region does not serve:
// kept out of line, so that the fast path needs no stack frame.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
HostArray*
createMatrixGenerally(int32_t rows, int32_t cols, int32_t complexity) {
    static const char* const op = "qvCreateDoubleMatrix";
    if (complexity != 0) {
        requireOpenCall(op);
        setErrorf("%s: complexity = %" PRId32 ": only real arrays (0) are supported", op, complexity);
        qvi_raise();
    }
    HostArray* a = createGeneral(ArrayKind::Dense, rows, cols, 0, op);
    if (a == nullptr) qvi_raise();
    return a;
}

// What qvDestroyArray does with everything returnSmall does not take.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void destroyGenerally(HostArray* array) {
    if (destroyArray(array) != 0) qvi_raise();
}

// Releases a block for qvFree: 0, or -1 with the error set.
int32_t freeBlock(void* block) {
    static const char* const op = "qvFree";
    requireOpenCall(op);
    if (block == nullptr) {
        setErrorf("%s: the block is null", op);
        return -1;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    HostArray* a =
        address > kHeaderBytes ? reinterpret_cast<HostArray*>(static_cast<char*>(block) - kHeaderBytes) : nullptr;
    if (!looksLive(a)) {
        setErrorf("%s: the pointer is not a live qvCalloc block (foreign, or already freed)", op);
        return -1;
    }
    if (a->kind != ArrayKind::Block) {
        setErrorf("%s: the pointer is the data of a host array, not a qvCalloc block", op);
        return -1;
    }
    return releaseRegistered(a, op);
}

}  // namespace

extern "C" {

QV_API int32_t qvGetM(const HostArray* array) {
    if (!isLiveArray(array)) failHandle(array, "qvGetM", false);
    return array->rows;
}

QV_API int32_t qvGetN(const HostArray* array) {
    if (!isLiveArray(array)) failHandle(array, "qvGetN", false);
    return array->cols;
}

QV_API double* qvGetPr(const HostArray* array) {
    if (!isLiveArray(array)) failHandle(array, "qvGetPr", false);
    return array->pr;
}

QV_API HostArray* qvCreateDoubleMatrix(int32_t rows, int32_t cols, int32_t complexity) {
    if (complexity == 0)
        if (HostArray* a = takeSmall(rows, cols)) return a;
    return createMatrixGenerally(rows, cols, complexity);
}

QV_API void qvDestroyArray(HostArray* array) {
    if (returnSmall(array)) return;
    destroyGenerally(array);
}

QV_API void* qvCalloc(int32_t count, int32_t size) {
    void* block = createBlock(count, size);
    if (block == nullptr) qvi_raise();
    return block;
}

QV_API void qvFree(void* block) {
    if (freeBlock(block) != 0) qvi_raise();
}

QV_API double qvGetEps(void) { return std::numeric_limits<double>::epsilon(); }
QV_API double qvGetInf(void) { return std::numeric_limits<double>::infinity(); }
QV_API double qvGetNaN(void) { return std::numeric_limits<double>::quiet_NaN(); }

QV_API bool qvIsSparse(const HostArray* array) {
    if (!isLiveArray(array)) failHandle(array, "qvIsSparse", false);
    return array->kind == ArrayKind::Sparse;
}

QV_API int32_t* qvGetIr(const HostArray* array) {
    if (!isLiveArray(array) || array->kind != ArrayKind::Sparse) failHandle(array, "qvGetIr", true);
    return array->ir;
}

QV_API int32_t* qvGetJc(const HostArray* array) {
    if (!isLiveArray(array) || array->kind != ArrayKind::Sparse) failHandle(array, "qvGetJc", true);
    return array->jc;
}

}  // extern "C"
