// arena.cpp: the per-call arena of libqv and the host state it lives in.
//
// Every array and block created during a call registers with the open call:
// the call's registry is a vector of headers, and each header keeps its index
// in that vector (HostArray::slot), so that a release unregisters in O(1) by
// moving the last entry into the freed place. When the call ends the registry
// holds exactly what the module left alive: after an error all of it is freed,
// outputs included; after a normal return the outputs pass to the caller and
// the rest is reclaimed and counted.
//
// The hot path of a module creates and destroys small arrays all the time (two
// per containment test, plus the solver's result). Small dense arrays go back
// to a ready stack for their element count with their header intact, so that
// in steady state a create is a stack pop, four stores into the header, a few
// fixed-size stores clearing the data and a registry push, and a destroy is the
// reverse. Every condition that needs more (no call open, debug memory, the
// operation chosen to fail, a full registry, the memory limit, an empty stack)
// sends the operation down the general path, which does everything with every
// check. Other small allocations are recycled through free lists indexed by
// payload size in 8-byte units; large ones use calloc, which leaves untouched
// pages to the system.
//
// All of this state is used under the host mutex, which the call boundary
// takes once per call: nothing here locks or uses atomics.
#include "host_state.h"

#include <cinttypes>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

namespace qvhost {

namespace {

int64_t physicalMemoryBytes() {
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) return static_cast<int64_t>(status.ullTotalPhys);
    return 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<int64_t>(pages) * static_cast<int64_t>(pageSize);
#endif
}

// Half of the machine's memory, and never more than half of what a pointer can
// address (a 32-bit process cannot hold more).
int64_t computeDefaultLimit() {
    int64_t limit = physicalMemoryBytes() / 2;
    if (limit <= 0) limit = int64_t{1} << 30;
    const uint64_t addressable = static_cast<uint64_t>(SIZE_MAX) / 2u;
    if (static_cast<uint64_t>(limit) > addressable) limit = static_cast<int64_t>(addressable);
    return limit;
}

HostState& makeState() {
    HostState* s = new HostState();
    s->defaultMemoryLimit = computeDefaultLimit();
    s->memoryLimit = s->defaultMemoryLimit;
    s->call.error.reserve(4096);
    if (!s->call.registry.grow(256)) throw std::bad_alloc();
    return *s;
}

[[noreturn]] void abortOutsideCall(const char* text) {
    std::fprintf(stderr, "host: %s (no call is open)\n", text);
    std::fflush(stderr);
    std::abort();
}

// Marks fresh memory as a live allocation of the given kind, holder and
// shape, with no data pointers yet.
void stamp(HostArray* a, ArrayKind kind, Holder holder, int32_t rows, int32_t cols) {
    a->magic = kLiveMagic;
    a->kind = kind;
    a->holder = holder;
    a->outputMark = 0;
    a->rows = rows;
    a->cols = cols;
    a->pr = nullptr;
    a->ir = nullptr;
    a->jc = nullptr;
}

// Where the fast paths stop for the call as it stands (CallRecord::fastLimit).
int64_t fastLimitOf(const CallRecord& call) {
    if (!call.open || state.debugMemory) return 0;
    return call.failAt > 0 ? call.failAt - 1 : INT64_MAX;
}

uint64_t footprint(const HostArray* a) {
    return kHeaderBytes + a->payloadBytes + (a->guarded ? kGuardBytes : 0u);
}

unsigned char* guardOf(const HostArray* a) {
    return static_cast<unsigned char*>(payloadOf(a)) + a->payloadBytes;
}

bool guardIntact(const HostArray* a) {
    if (!a->guarded) return true;
    const unsigned char* g = guardOf(a);
    for (uint64_t k = 0; k < kGuardBytes; ++k)
        if (g[k] != kGuardByte) return false;
    return true;
}

std::string describe(const HostArray* a) {
    char text[128];
    switch (a->kind) {
    case ArrayKind::Block:
        std::snprintf(text, sizeof text, "block of %" PRId32 " elements of %" PRId32 " bytes",
                      a->rows, a->cols);
        break;
    case ArrayKind::Sparse:
        std::snprintf(text, sizeof text, "%" PRId32 " by %" PRId32 " sparse array", a->rows,
                      a->cols);
        break;
    case ArrayKind::Dense:
        std::snprintf(text, sizeof text, "%" PRId32 " by %" PRId32 " array", a->rows, a->cols);
        break;
    }
    return text;
}

// Bytes of one allocation of a free list's size class.
size_t pooledFootprint(int32_t sizeClass) {
    return kHeaderBytes + static_cast<size_t>(sizeClass) * 8u;
}

// Bytes of one allocation of a ready stack: the data in whole groups.
size_t readyFootprint(int32_t elements) {
    const int32_t groups = (elements + kReadyGroup - 1) / kReadyGroup;
    return kHeaderBytes + static_cast<size_t>(groups) * kReadyGroup * sizeof(double);
}

// True when a pooled allocation may go back to its free list.
bool poolHasRoom(const HostArray* a) {
    return a->sizeClass != kUnpooled &&
           state.pooledBytes + pooledFootprint(a->sizeClass) <= kPoolBudgetBytes;
}

void pushToPool(HostArray* a) {
    FreeList& list = state.pools[a->sizeClass];
    a->pr = reinterpret_cast<double*>(list.head);
    list.head = a;
    state.pooledBytes += pooledFootprint(a->sizeClass);
}

// Gives the memory of an unregistered allocation back: to its ready stack or
// free list while there is room, else to the system.
void dispose(HostArray* a) {
    a->magic = kDeadMagic;
    if (a->kind == ArrayKind::Block) --state.liveBlocks;
    else --state.liveArrays;
    if (isReady(a)) {
        ReadyStack& stack = state.ready[a->sizeClass];
        if (stack.count < kReadyDepth) {
            a->holder = Holder::Call;  // an output the caller held comes back as well
            stack.items[stack.count++] = a;
        } else {
            std::free(a);
        }
        return;
    }
    if (a->guarded) std::memset(payloadOf(a), kFreedByte, static_cast<size_t>(a->payloadBytes));
    if (a->sizeClass != kUnpooled) {
        if (poolHasRoom(a)) pushToPool(a);
        else std::free(a);
        return;
    }
    if (a->guarded) {
        // Debug memory keeps large released allocations mapped for a while, so
        // that a stale handle to one reads a dead header instead of memory the
        // system has taken back.
        try {
            state.quarantine.push_back(a);
            state.quarantinedBytes += footprint(a);
            while (state.quarantinedBytes > kQuarantineBytes) {
                HostArray* oldest = state.quarantine.front();
                state.quarantine.pop_front();
                state.quarantinedBytes -= footprint(oldest);
                std::free(oldest);
            }
            return;
        } catch (...) {
        }
    }
    std::free(a);
}

void emptyQuarantine() {
    for (HostArray* a : state.quarantine) std::free(a);
    state.quarantine.clear();
    state.quarantinedBytes = 0;
}

// Raw memory for a header and payloadBytes (+ guard) of an allocation of this
// kind: zero-filled payload.
HostArray* obtain(ArrayKind kind, uint64_t payloadBytes, bool guarded) {
    const uint64_t payloadAndGuard = payloadBytes + (guarded ? kGuardBytes : 0u);
    const uint64_t units = (payloadAndGuard + 7u) / 8u;
    HostArray* a = nullptr;
    int32_t sizeClass = kUnpooled;
    if (kind == ArrayKind::Dense && !guarded &&
        units <= static_cast<uint64_t>(kReadyMaxElements)) {
        sizeClass = static_cast<int32_t>(units);
        ReadyStack& stack = state.ready[sizeClass];
        if (stack.count > 0) {
            a = stack.items[--stack.count];
        } else {
            a = static_cast<HostArray*>(std::malloc(readyFootprint(sizeClass)));
            if (a == nullptr) return nullptr;
        }
        clearReady(static_cast<double*>(payloadOf(a)), sizeClass);
    } else if (units < static_cast<uint64_t>(kPoolClasses)) {
        sizeClass = static_cast<int32_t>(units);
        FreeList& list = state.pools[sizeClass];
        if (list.head != nullptr) {
            a = list.head;
            list.head = reinterpret_cast<HostArray*>(a->pr);
            state.pooledBytes -= pooledFootprint(sizeClass);
        } else {
            a = static_cast<HostArray*>(std::malloc(pooledFootprint(sizeClass)));
            if (a == nullptr) return nullptr;
        }
        std::memset(payloadOf(a), 0, static_cast<size_t>(payloadBytes));
    } else {
        a = static_cast<HostArray*>(
            std::calloc(1, static_cast<size_t>(kHeaderBytes + payloadAndGuard)));
        if (a == nullptr) return nullptr;
    }
    a->sizeClass = sizeClass;
    a->payloadBytes = payloadBytes;
    a->guarded = guarded ? 1 : 0;
    if (guarded) std::memset(guardOf(a), kGuardByte, static_cast<size_t>(kGuardBytes));
    return a;
}

// What a create asks for; put into words only when a message needs it.
struct Request {
    ArrayKind kind;
    int32_t rows;   // rows, or the element count of a block
    int32_t cols;   // columns, or the element size of a block
    int32_t nzmax;  // sparse: room for entries
};

std::string describeRequest(const Request& r) {
    char text[128];
    if (r.kind == ArrayKind::Block)
        std::snprintf(text, sizeof text, "a block of %" PRId32 " elements of %" PRId32 " bytes",
                      r.rows, r.cols);
    else if (r.kind == ArrayKind::Sparse)
        std::snprintf(text, sizeof text,
                      "a %" PRId32 " by %" PRId32 " sparse array of %" PRId32 " entries", r.rows,
                      r.cols, r.nzmax);
    else
        std::snprintf(text, sizeof text, "%" PRId32 " by %" PRId32, r.rows, r.cols);
    return text;
}

// Creates a registered allocation of `payloadBytes`, after the memory-limit
// check.
HostArray* allocate(const Request& request, uint64_t payloadBytes, const char* operation) {
    const ArrayKind kind = request.kind;
    CallRecord& call = state.call;
    const bool guarded = state.debugMemory;
    const uint64_t need = kHeaderBytes + payloadBytes + (guarded ? kGuardBytes : 0u);
    const uint64_t limit = static_cast<uint64_t>(state.memoryLimit);
    const uint64_t inUse = static_cast<uint64_t>(call.bytesInUse);
    if (need > limit || inUse + need > limit) {
        const std::string what = describeRequest(request);
        if (need > limit)
            setErrorf("%s: %s needs %s, more than the host's memory limit of %s", operation,
                      what.c_str(), formatBytes(need).c_str(), formatBytes(limit).c_str());
        else
            setErrorf("%s: %s needs %s; with the %s this call already holds, that exceeds "
                      "the host's memory limit of %s",
                      operation, what.c_str(), formatBytes(need).c_str(),
                      formatBytes(inUse).c_str(), formatBytes(limit).c_str());
        return nullptr;
    }
    if (!call.registry.hasRoom() && !call.registry.grow()) {
        setErrorf("%s: out of memory for %s", operation, describeRequest(request).c_str());
        return nullptr;
    }
    HostArray* a = obtain(kind, payloadBytes, guarded);
    if (a == nullptr) {
        setErrorf("%s: out of memory for %s (%s)", operation, describeRequest(request).c_str(),
                  formatBytes(need).c_str());
        return nullptr;
    }
    stamp(a, kind, Holder::Call, request.rows, request.cols);
    call.registry.push(a);
    call.bytesInUse += static_cast<int64_t>(need);
    if (call.bytesInUse > call.peakBytes) call.peakBytes = call.bytesInUse;
    if (kind == ArrayKind::Block) {
        ++call.blocksCreated;
        ++state.liveBlocks;
    } else {
        ++call.arraysCreated;
        ++state.liveArrays;
    }
    return a;
}

// Unregisters an allocation of the open call and gives its memory back.
void releaseFromCall(HostArray* a) {
    state.call.bytesInUse -= static_cast<int64_t>(footprint(a));
    state.call.registry.remove(a);
    dispose(a);
}

}  // namespace

HostState& state = makeState();

void setErrorf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qvi_setError(text);
}

std::string formatBytes(uint64_t bytes) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    if (unit == 0) std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    else std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
    return text;
}

int32_t checkHandle(const HostArray* array, const char* operation, bool wantSparse) {
    if (array == nullptr) {
        setErrorf("%s: the array is null", operation);
        return -1;
    }
    if (!looksLive(array)) {
        setErrorf("%s: the handle is not a live host array (foreign, or already destroyed)",
                  operation);
        return -1;
    }
    if (array->kind == ArrayKind::Block) {
        setErrorf("%s: the handle is a qvCalloc block, not an array", operation);
        return -1;
    }
    if (wantSparse && array->kind != ArrayKind::Sparse) {
        setErrorf("%s: the %" PRId32 " by %" PRId32 " array is not sparse", operation,
                  array->rows, array->cols);
        return -1;
    }
    return 0;
}

int32_t requireOpenCall(const char* operation) {
    if (!state.call.open) {
        char text[256];
        std::snprintf(text, sizeof text, "%s called outside a module call", operation);
        abortOutsideCall(text);
    }
    return 0;
}

void* createBlock(int32_t count, int32_t size) {
    static const char* const op = "qvCalloc";
    requireOpenCall(op);
    if (qvi_countOperation(op) != 0) return nullptr;
    if (count < 0 || size < 0) {
        setErrorf("%s: %" PRId32 " elements of %" PRId32 " bytes: %s is negative", op, count,
                  size, count < 0 ? "the count" : "the element size");
        return nullptr;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
    HostArray* a = allocate(Request{ArrayKind::Block, count, size, 0}, bytes, op);
    if (a == nullptr) return nullptr;
    return payloadOf(a);
}

// The general create: every size and kind, with every check and message. Kept
// out of line, so that the fast paths that fall back to it stay small.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
HostArray* createGeneral(ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax,
                         const char* operation) {
    requireOpenCall(operation);
    if (qvi_countOperation(operation) != 0) return nullptr;
    if (rows < 0 || cols < 0 || nzmax < 0) {
        setErrorf("%s: %" PRId32 " by %" PRId32 ": a size is negative", operation, rows, cols);
        return nullptr;
    }
    uint64_t payload = 0;
    if (kind == ArrayKind::Sparse) {
        payload = static_cast<uint64_t>(nzmax) * (sizeof(double) + sizeof(int32_t)) +
                  (static_cast<uint64_t>(cols) + 1u) * sizeof(int32_t);
    } else {
        const int64_t elements = static_cast<int64_t>(rows) * cols;
        if (elements > INT32_MAX) {
            setErrorf("%s: %" PRId32 " by %" PRId32 " is %" PRId64
                      " elements, more than 2147483647",
                      operation, rows, cols, elements);
            return nullptr;
        }
        payload = static_cast<uint64_t>(elements) * sizeof(double);
    }
    HostArray* a = allocate(Request{kind, rows, cols, nzmax}, payload, operation);
    if (a == nullptr) return nullptr;
    a->pr = static_cast<double*>(payloadOf(a));
    if (kind == ArrayKind::Sparse) {
        a->ir = reinterpret_cast<int32_t*>(a->pr + nzmax);
        a->jc = a->ir + nzmax;
    }
    return a;
}

HostArray* createDense(int32_t rows, int32_t cols, const char* operation) {
    if (HostArray* a = takeReady(rows, cols)) return a;
    return createGeneral(ArrayKind::Dense, rows, cols, 0, operation);
}

int32_t destroyArray(HostArray* a) {
    static const char* const op = "qvDestroyArray";
    const CallRecord& call = state.call;
    if (call.open && looksLive(a) && a->holder == Holder::Call && a->kind != ArrayKind::Block &&
        call.registry.holds(a))
        return releaseRegistered(a, op);
    // Everything else is an error; find the words for it.
    requireOpenCall(op);
    if (checkHandle(a, op, false) != 0) return -1;
    if (a->holder == Holder::Input) {
        setErrorf("%s: input %" PRId32 " belongs to the caller and cannot be destroyed", op,
                  a->slot);
        return -1;
    }
    setErrorf("%s: the array was not created during this call", op);
    return -1;
}

int32_t releaseRegistered(HostArray* a, const char* operation) {
    if (a->guarded && !guardIntact(a)) {
        setErrorf("%s: the guard bytes after the %s were overwritten (a write past its end)",
                  operation, describe(a).c_str());
        return -1;
    }
    releaseFromCall(a);
    return 0;
}

}  // namespace qvhost

using namespace qvhost;

extern "C" {

QVI_API void qvi_lockHost(void) { state.mutex.lock(); }
QVI_API void qvi_unlockHost(void) { state.mutex.unlock(); }

QVI_API int32_t qvi_openCall(void) {
    CallRecord& call = state.call;
    if (call.open) {
        qvi_setError("host: a call is already open on this thread (calls do not nest)");
        return -1;
    }
    call.open = true;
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
    call.fastLimit = fastLimitOf(call);
    return 0;
}

QVI_API void qvi_setJumpTarget(void* target) { state.call.jumpTarget = target; }

QVI_API HostArray* qvi_makeInput(int32_t rows, int32_t cols, const double* data,
                                 int32_t position) {
    if (rows < 0 || cols < 0) {
        setErrorf("call: input %" PRId32 " is %" PRId32 " by %" PRId32 ": a size is negative",
                  position, rows, cols);
        return nullptr;
    }
    const int64_t elements = static_cast<int64_t>(rows) * cols;
    if (elements > INT32_MAX) {
        setErrorf("call: input %" PRId32 " is %" PRId32 " by %" PRId32
                  ", more than 2147483647 elements",
                  position, rows, cols);
        return nullptr;
    }
    if (elements > 0 && data == nullptr) {
        setErrorf("call: input %" PRId32 " is %" PRId32 " by %" PRId32 " but has no data",
                  position, rows, cols);
        return nullptr;
    }
    CallRecord& call = state.call;
    HostArray* a = nullptr;
    try {
        call.inputs.reserve(call.inputs.size() + 1u);
        a = static_cast<HostArray*>(std::malloc(sizeof(HostArray)));
    } catch (...) {
    }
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

QVI_API void qvi_finishCall(HostArray** slots, int32_t numSlots, int32_t moduleReturned,
                            QviCallSummary* summary) {
    CallRecord& call = state.call;
    call.jumpTarget = nullptr;
    bool failed = moduleReturned == 0;
    // The outputs: each filled slot must hold a distinct live array of this call.
    int32_t marked = 0;
    for (int32_t k = 0; k < numSlots && !failed; ++k) {
        HostArray* a = slots[k];
        if (a == nullptr) continue;
        if (!looksLive(a) || a->kind == ArrayKind::Block || a->holder != Holder::Call) {
            setErrorf("zelFunction: output %" PRId32
                      " is not an array created during this call",
                      k + 1);
            failed = true;
        } else if (a->outputMark) {
            setErrorf("zelFunction: output %" PRId32 " is the same array as an earlier output",
                      k + 1);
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
                setErrorf("zelFunction: the guard bytes after the %s were overwritten (a write "
                          "past its end, found when the call ended)",
                          describe(a).c_str());
                failed = true;
                break;
            }
        }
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
        if (a->kind == ArrayKind::Block) ++reclaimedBlocks;
        else ++reclaimedArrays;
        releaseFromCall(a);
    }
    for (HostArray* input : call.inputs) {
        input->magic = kDeadMagic;
        std::free(input);
    }
    call.inputs.clear();
    call.open = false;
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

QVI_API void qvi_releaseHeld(HostArray* array) {
    HostGuard lock(state.mutex);
    if (!looksLive(array) || array->holder != Holder::Caller) {
        std::fprintf(stderr, "host: release of an array the caller does not hold\n");
        std::abort();
    }
    dispose(array);
}

QVI_API void qvi_warn(const char* text) {
    CallRecord& call = state.call;
    if (!call.open) abortOutsideCall("zelWarnMsgTxt called outside a module call");
    if (text == nullptr) text = "(null warning text)";
    std::vector<WarningEntry>& list = call.warnings;
    if (call.lastWarning < list.size() && list[call.lastWarning].text == text) {
        ++list[call.lastWarning].count;
        return;
    }
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].text == text) {
            ++list[k].count;
            call.lastWarning = k;
            return;
        }
    }
    if (list.size() >= kMaxDistinctWarnings) {
        ++call.droppedWarnings;
        return;
    }
    try {
        list.push_back(WarningEntry{text, 1});
        call.lastWarning = list.size() - 1;
    } catch (...) {
        ++call.droppedWarnings;
    }
}

// The warnings as the caller sees them: the distinct texts, then one entry
// counting the texts that did not fit.
QVI_API int32_t qvi_warningCount(void) {
    const CallRecord& call = state.call;
    return static_cast<int32_t>(call.warnings.size()) + (call.droppedWarnings > 0 ? 1 : 0);
}

QVI_API const char* qvi_warningText(int32_t index) {
    const CallRecord& call = state.call;
    const size_t k = static_cast<size_t>(index);
    if (k < call.warnings.size()) return call.warnings[k].text.c_str();
    return "host: further distinct warnings were given; only their number was kept";
}

QVI_API int64_t qvi_warningRepeats(int32_t index) {
    const CallRecord& call = state.call;
    const size_t k = static_cast<size_t>(index);
    if (k < call.warnings.size()) return call.warnings[k].count;
    return call.droppedWarnings;
}

QVI_API void qvi_setError(const char* text) {
    std::string& error = state.call.error;
    if (text == nullptr) text = "(null error text)";
    const size_t length = std::strlen(text);
    try {
        error.assign(text, length);
    } catch (...) {
        // Within the reserved capacity no allocation happens.
        error.assign(text, length < error.capacity() ? length : error.capacity());
    }
}

QVI_API const char* qvi_errorText(void) { return state.call.error.c_str(); }

QVI_API void qvi_raise(void) {
    CallRecord& call = state.call;
    if (!call.open || call.jumpTarget == nullptr) abortOutsideCall(call.error.c_str());
    std::longjmp(*static_cast<std::jmp_buf*>(call.jumpTarget), 1);
}

QVI_API int32_t qvi_countOperation(const char* operation) {
    CallRecord& call = state.call;
    if (call.operations < call.fastLimit) {
        ++call.operations;
        return 0;
    }
    if (!call.open) {
        char text[256];
        std::snprintf(text, sizeof text, "%s called outside a module call", operation);
        abortOutsideCall(text);
    }
    if (++call.operations != call.failAt) return 0;
    setErrorf("host: injected failure of operation %" PRId64 " (%s)", call.operations, operation);
    return -1;
}

QVI_API HostArray* qvi_createArray(ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax,
                                   const char* operation) {
    if (kind == ArrayKind::Dense) return createDense(rows, cols, operation);
    return createGeneral(kind, rows, cols, nzmax, operation);
}

QVI_API void qvi_discard(HostArray* array) { releaseFromCall(array); }

QVI_API int32_t qvi_isLiveArray(const HostArray* array) {
    return isLiveArray(array) ? 1 : 0;
}

QVI_API int32_t qvi_checkArray(const HostArray* array, const char* operation) {
    return checkHandle(array, operation, false);
}

QVI_API void qvi_setFailingOperation(int64_t n) {
    HostGuard lock(state.mutex);
    state.failingOperation = n < 0 ? 0 : n;
}

QVI_API void qvi_setMemoryLimit(int64_t bytes) {
    HostGuard lock(state.mutex);
    state.memoryLimit = bytes;
}

QVI_API int64_t qvi_memoryLimit(void) {
    HostGuard lock(state.mutex);
    return state.memoryLimit;
}

QVI_API int64_t qvi_defaultMemoryLimit(void) { return state.defaultMemoryLimit; }

QVI_API void qvi_setDebugMemory(int32_t on) {
    HostGuard lock(state.mutex);
    state.debugMemory = on != 0;
    state.call.fastLimit = fastLimitOf(state.call);
    if (!state.debugMemory) emptyQuarantine();
}

QVI_API void qvi_setSparseGivesFull(int32_t on) {
    HostGuard lock(state.mutex);
    state.sparseGivesFull = on != 0;
}

QVI_API int32_t qvi_sparseGivesFull(void) { return state.sparseGivesFull ? 1 : 0; }

QVI_API int32_t qvi_debugMemory(void) {
    HostGuard lock(state.mutex);
    return state.debugMemory ? 1 : 0;
}

QVI_API int64_t qvi_liveArrays(void) {
    HostGuard lock(state.mutex);
    return state.liveArrays;
}

QVI_API int64_t qvi_liveBlocks(void) {
    HostGuard lock(state.mutex);
    return state.liveBlocks;
}

}  // extern "C"
