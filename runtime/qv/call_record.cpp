// call_record.cpp: opening a call, ending it, and the jump out of it.
//
// Contract: at most one call is open at a time, under the host lock; while it
// is open every array and block it creates is registered in its record, and
// when it ends the record holds exactly what the module left alive: after an
// error all of it is freed, outputs included; after a normal return the
// outputs pass to the caller and the rest is reclaimed and counted.
//
// The registry is a vector of headers, and each header keeps its index in that
// vector (HostArray::slot), so that a release unregisters in O(1) by moving the
// last entry into the freed place.
//
// An interrupt (qvi_requestInterrupt, from a signal handler or another thread)
// is only a flag; an interruptible call takes it at its next call-back and
// ends with an error there, so that the call ends the way every refused call
// does. A fork while another thread is in a call leaves the child a host lock
// that nobody will release: the fork handlers give the child a fresh one.
#include "host_state.h"

#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace korvex::detail {

// Where the fast paths stop for the call as it stands (CallRecord::fastLimit).
int64_t fastLimitOf(const CallRecord& call) {
    if (!call.open || state.debugMemory) return 0;
    return call.failAt > 0 ? call.failAt - 1 : INT64_MAX;
}

int32_t requireOpenCall(const char* operation) {
    if (!state.call.open) {
        char text[256];
        std::snprintf(text, sizeof text, "%s called outside a module call", operation);
        abortOutsideCall(text);
    }
    return 0;
}

bool reserveCallRecord(CallRecord& call) {
    call.error.reserve(4096);
    return call.registry.grow(256);
}

#if defined(_WIN32)

void installForkHandlers() {}

#else

namespace {

bool lockedBeforeFork = false;  // the forking thread took the host lock

// A child's copy of the host state as the lost thread left it, so that what
// that thread held stays reachable (a leak checker sees it still held).
alignas(HostState) unsigned char heldByTheLostThread[sizeof(HostState)];

// Before a fork: take the host lock if it is free (or the forking thread's
// own), so that the child inherits a state nobody is changing. Never wait for
// it: a call on another thread may run for a long time, or wait itself for
// something that happens after the fork.
void beforeFork() { lockedBeforeFork = state.mutex.tryLock(); }

void afterForkInParent() {
    if (lockedBeforeFork) state.mutex.unlock();
}

// In the child. When another thread held the host lock at the fork, that
// thread does not exist here, and whatever it was doing with the host state
// may be half done. The child gets a free lock, no open call, a fresh call
// record, empty recycling lists and block cache, and no small-array region
// (the next call gets a new one). What the lost call, the lists and the cache
// held is left where it is, never freed (a half-changed list cannot be
// walked); what the lost call held stays counted in liveArrays and
// liveBlocks, except what it had in its small-array region. The outputs that
// the child's own objects hold stay valid.
void afterForkInChild() {
    state.interruptRequested.store(0);
    // A fresh lock either way: the child's thread has an id of its own, so the
    // lock taken before the fork is not its to release.
    state.mutex.reset();
    if (lockedBeforeFork) return;
    std::memcpy(heldByTheLostThread, static_cast<const void*>(&state), sizeof(HostState));
    new (&state.call) CallRecord();
    (void)reserveCallRecord(state.call);  // short of memory, the first create grows it
    for (FreeList& list : state.pools) list.head = nullptr;
    for (ReadyStack& stack : state.ready) stack.count = 0;
    state.pooledBytes = 0;
    state.blocks.count = 0;
    state.blocks.bytes = 0;
    state.region = SmallRegion{};  // the lost call's arrays stay where they are
    new (&state.quarantine) std::deque<HostArray*>();
    state.quarantinedBytes = 0;
}

}  // namespace

void installForkHandlers() { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }

#endif

int32_t countOperationSlowly(const char* operation) {
    CallRecord& call = state.call;
    if (!call.open) {
        char text[256];
        std::snprintf(text, sizeof text, "%s called outside a module call", operation);
        abortOutsideCall(text);
    }
    if (++call.operations != call.failAt) return 0;
    setErrorf("host: injected failure of operation %" PRId64 " (%s)", call.operations, operation);
    return -1;
}

// 0 when the request was taken already (by another thread's call), or -1 with
// the error set: this call is interrupted.
int32_t takeInterrupt() {
    if (state.interruptRequested.exchange(0) == 0) return 0;
    qvi_setError("zelCallKORVEX: the call was interrupted");
    return -1;
}

}  // namespace korvex::detail

using namespace korvex::detail;

extern "C" {

QVI_API void qvi_lockHost(void) { state.mutex.lock(); }
QVI_API void qvi_unlockHost(void) { state.mutex.unlock(); }

QVI_API int32_t qvi_openCall(int32_t interruptible) {
    CallRecord& call = state.call;
    if (call.open) {
        qvi_setError("host: a call is already open on this thread (calls do not nest)");
        return -1;
    }
    call.open = true;
    call.interruptible = interruptible != 0;
    call.jumpTarget = nullptr;
    call.error.clear();
    call.warnings.clear();
    call.droppedWarnings = 0;
    call.lastWarning = 0;
    call.operations = 0;
    call.failAt = state.failingOperation;
    call.arraysCreated = 0;
    call.blocksCreated = 0;
    call.bytesInUse = 0;
    call.peakBytes = 0;
    call.largeBytes = 0;
    resetRegion();
    call.fastLimit = fastLimitOf(call);
    return 0;
}

QVI_API void qvi_setJumpTarget(void* target) { state.call.jumpTarget = target; }

QVI_API HostArray* qvi_makeInput(int32_t rows, int32_t cols, const double* data, int32_t position) {
    if (rows < 0 || cols < 0) {
        setErrorf("call: input %" PRId32 " is %" PRId32 " by %" PRId32 ": a size is negative", position, rows, cols);
        return nullptr;
    }
    const int64_t elements = static_cast<int64_t>(rows) * cols;
    if (elements > INT32_MAX) {
        setErrorf("call: input %" PRId32 " is %" PRId32 " by %" PRId32 ", more than 2147483647 elements", position,
                  rows, cols);
        return nullptr;
    }
    if (elements > 0 && data == nullptr) {
        setErrorf("call: input %" PRId32 " is %" PRId32 " by %" PRId32 " but has no data", position, rows, cols);
        return nullptr;
    }
    CallRecord& call = state.call;
    HostArray* a = nullptr;
    try {
        call.inputs.reserve(call.inputs.size() + 1u);
        a = static_cast<HostArray*>(std::malloc(sizeof(HostArray)));
    } catch (...) {}
    if (a == nullptr) {
        setErrorf("call: out of memory for input %" PRId32, position);
        return nullptr;
    }
    stamp(a, ArrayKind::Dense, Holder::Input, rows, cols);
    a->guarded = 0;
    a->slot = position;
    a->sizeClass = kUnpooled;
    a->payloadBytes = 0;
    a->pr = const_cast<double*>(data);
    call.inputs.push_back(a);
    return a;
}

QVI_API void qvi_finishCall(HostArray** slots, int32_t numSlots, int32_t moduleReturned, CallSummary* summary) {
    CallRecord& call = state.call;
    call.jumpTarget = nullptr;
    bool failed = moduleReturned == 0;
    // The outputs: each filled slot must hold a distinct live array of this call.
    int32_t marked = 0;
    for (int32_t k = 0; k < numSlots && !failed; ++k) {
        HostArray* a = slots[k];
        if (a == nullptr) continue;
        if (!looksLive(a) || a->kind == ArrayKind::Block || a->holder != Holder::Call) {
            setErrorf("zelFunction: output %" PRId32 " is not an array created during this call", k + 1);
            failed = true;
        } else if (a->outputMark) {
            setErrorf("zelFunction: output %" PRId32 " is the same array as an earlier output", k + 1);
            failed = true;
        } else {
            a->outputMark = 1;
            marked = k + 1;
        }
    }
    for (int32_t k = 0; k < marked; ++k)
        if (slots[k] != nullptr) slots[k]->outputMark = 0;
    if (!failed && state.debugMemory) {
        for (HostArray* a : call.registry) {
            if (!guardIntact(a)) {
                setErrorf(
                    "zelFunction: the guard bytes after the %s were overwritten (a write "
                    "past its end, found when the call ended)",
                    describe(a).c_str());
                failed = true;
                break;
            }
        }
    }
    // Outputs made in the small-array region move out of it: it is emptied
    // below, and the caller may hold them for as long as it likes.
    for (int32_t k = 0; k < numSlots && !failed; ++k) {
        HostArray* a = slots[k];
        if (a == nullptr || a->sizeClass != kInRegion) continue;
        HostArray* moved = moveOutOfRegion(a);
        if (moved == nullptr)
            failed = true;
        else
            slots[k] = moved;
    }
    // Hand the outputs over, then reclaim whatever is left.
    if (failed) {
        for (int32_t k = 0; k < numSlots; ++k) slots[k] = nullptr;
    } else {
        for (int32_t k = 0; k < numSlots; ++k) {
            HostArray* a = slots[k];
            if (a == nullptr) continue;
            call.bytesInUse -= static_cast<int64_t>(footprint(a));
            call.registry.remove(a);
            a->holder = Holder::Caller;
        }
    }
    int64_t reclaimedArrays = 0;
    int64_t reclaimedBlocks = 0;
    while (!call.registry.empty()) {
        HostArray* a = call.registry.back();
        if (a->kind == ArrayKind::Block)
            ++reclaimedBlocks;
        else
            ++reclaimedArrays;
        releaseFromCall(a);
    }
    reclaimedArrays += reclaimRegion();
    for (HostArray* input : call.inputs) {
        input->magic = kDeadMagic;
        std::free(input);
    }
    call.inputs.clear();
    call.open = false;
    call.interruptible = false;
    call.fastLimit = fastLimitOf(call);
    summary->arraysCreated = call.arraysCreated;
    summary->blocksCreated = call.blocksCreated;
    summary->reclaimedArrays = reclaimedArrays;
    summary->reclaimedBlocks = reclaimedBlocks;
    summary->operations = call.operations;
    summary->peakBytes = call.peakBytes;
    summary->failed = failed ? 1 : 0;
    summary->error = call.error.c_str();
}

QVI_API void qvi_raise(void) {
    CallRecord& call = state.call;
    if (!call.open || call.jumpTarget == nullptr) abortOutsideCall(call.error.c_str());
    std::longjmp(*static_cast<std::jmp_buf*>(call.jumpTarget), 1);
}

QVI_API int32_t qvi_countOperation(const char* operation) { return countOperation(operation); }

QVI_API int32_t qvi_countCallback(void) { return countCallback(); }

QVI_API void qvi_requestInterrupt(void) { state.interruptRequested.store(1); }
QVI_API void qvi_clearInterrupt(void) { state.interruptRequested.store(0); }
QVI_API int32_t qvi_takeInterrupt(void) { return state.interruptRequested.exchange(0) != 0 ? 1 : 0; }

}  // extern "C"
