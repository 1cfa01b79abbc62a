// allocator.cpp: where arrays and blocks come from and where they go back to.
//
// Contract: an allocation is a header and its payload in one piece of memory
// (host_internal.h), zero-filled when made; it is registered with the open
// call (call_record.cpp) until it is released, handed to the caller as an
// output, or reclaimed when the call ends.
//
// The hot path of a module creates and destroys small arrays all the time (two
// per containment test, plus the solver's result), and mostly in stack order.
// So small dense arrays come from the small-array region (host_state.h): in
// steady state a create moves its top up, stamps the header and clears a few
// groups of doubles, and a destroy marks the array dead and moves the top down
// past the dead arrays on it (takeSmall and returnSmall). The region is the
// record of its arrays, so neither touches the call's registry; when the call
// ends, outputs move out of it and what is left live is reclaimed. Every
// condition that needs more (no call open, debug memory, the operation chosen
// to fail, the memory limit, a full region) sends the operation down the
// general path here, which does everything with every check. There, small
// dense arrays are recycled through ready stacks, other small allocations
// through free lists indexed by payload size in 8-byte units. Large ones
// (above 2 KB) are kept in the block cache when released and serve later
// requests of about their size (host_state.h): a call that repeats an earlier
// one, such as the next call on the same mesh, finds its index, working blocks
// and outputs mapped already and pays no page faults for them. Fresh large
// memory comes from calloc, which leaves untouched pages to the system. Debug
// memory's large allocations skip the cache: released, they wait in the
// quarantine and then go back to the system.
//
// All of this state is used under the host mutex, which the call boundary
// takes once per call: nothing here locks or uses atomics.
#include "host_state.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex::detail {

namespace {

unsigned char* guardOf(const HostArray* a) { return static_cast<unsigned char*>(payloadOf(a)) + a->payloadBytes; }

// Bytes of one allocation of a free list's size class.
size_t pooledFootprint(int32_t sizeClass) { return kHeaderBytes + static_cast<size_t>(sizeClass) * 8u; }

// Bytes of one allocation of a ready stack: the data in whole groups.
size_t readyFootprint(int32_t elements) {
    const int32_t groups = (elements + kReadyGroup - 1) / kReadyGroup;
    return kHeaderBytes + static_cast<size_t>(groups) * kReadyGroup * sizeof(double);
}

// True when a pooled allocation may go back to its free list.
bool poolHasRoom(const HostArray* a) { return state.pooledBytes + pooledFootprint(a->sizeClass) <= kPoolBudgetBytes; }

void pushToPool(HostArray* a) {
    FreeList& list = state.pools[a->sizeClass];
    a->pr = reinterpret_cast<double*>(list.head);
    list.head = a;
    state.pooledBytes += pooledFootprint(a->sizeClass);
}

// The large class whose memory holds `bytes` (more than 2 KB) with the least
// to spare: bytes rounded up to whole steps of an eighth of the power of two
// below them.
int32_t largeClassFor(uint64_t bytes) {
    const int shift = static_cast<int>(std::bit_width(bytes - 1)) - 4;     // a step is 2^shift
    const uint64_t steps = (bytes + (uint64_t{1} << shift) - 1) >> shift;  // 9 to 16
    return kFirstLargeClass + (shift - 8) * 8 + static_cast<int32_t>(steps - 8);
}

// Takes the allocation at `index` out of the block cache.
HostArray* takeFromCache(int32_t index) {
    BlockCache& cache = state.blocks;
    HostArray* a = cache.items[index];
    std::memmove(&cache.items[index], &cache.items[index + 1],
                 static_cast<size_t>(cache.count - index - 1) * sizeof(HostArray*));
    --cache.count;
    cache.bytes -= largeCapacity(a->sizeClass);
    return a;
}

// A kept allocation for a request of class `sizeClass` (host_state.h), its
// payload's first payloadBytes zero-filled; null when none fits.
HostArray* reuseLarge(int32_t sizeClass, uint64_t payloadBytes) {
    const BlockCache& cache = state.blocks;
    int32_t best = -1;
    for (int32_t k = cache.count - 1; k >= 0; --k) {
        const int32_t c = cache.items[k]->sizeClass;
        if (c >= sizeClass && c <= sizeClass + 8 && (best < 0 || c < cache.items[best]->sizeClass)) best = k;
    }
    if (best < 0) return nullptr;
    HostArray* a = takeFromCache(best);
    ++state.blocks.reused;
    // Mapped already: clearing it touches no fresh page.
    std::memset(payloadOf(a), 0, static_cast<size_t>(payloadBytes));
    return a;
}

// Memory for an unguarded large allocation of payloadBytes: kept memory that
// fits, else fresh memory of its class (the cache is emptied and the request
// tried again when the system refuses). Zero-filled payload; null when memory
// runs out.
HostArray* obtainLarge(uint64_t payloadBytes) {
    const int32_t sizeClass = largeClassFor(kHeaderBytes + payloadBytes);
    HostArray* a = reuseLarge(sizeClass, payloadBytes);
    if (a == nullptr) {
        const size_t bytes = static_cast<size_t>(largeCapacity(sizeClass));
        a = static_cast<HostArray*>(std::calloc(1, bytes));
        if (a == nullptr && state.blocks.count > 0) {
            emptyBlockCache();
            a = static_cast<HostArray*>(std::calloc(1, bytes));
        }
        if (a == nullptr) return nullptr;
        a->sizeClass = sizeClass;
        ++state.blocks.fromSystem;
    }
    CallRecord& call = state.call;
    call.largeBytes += largeCapacity(a->sizeClass);
    if (call.largeBytes > state.blocks.largestCall) state.blocks.largestCall = call.largeBytes;
    return a;
}

// Keeps a released large allocation in the block cache, making room by giving
// back those released longest ago: false when the cache does not take it
// (closed, or the allocation alone is beyond its budget).
bool keepLarge(HostArray* a) {
    BlockCache& cache = state.blocks;
    const uint64_t capacity = largeCapacity(a->sizeClass);
    const uint64_t budget = std::min(cache.largestCall, kBlockCacheBytes);
    if (cache.closed || capacity > budget) return false;
    while (cache.count == kBlockCacheEntries || cache.bytes + capacity > budget) std::free(takeFromCache(0));
    cache.items[cache.count++] = a;
    cache.bytes += capacity;
    return true;
}

// Raw memory for a header and payloadBytes (+ guard) of an allocation of this
// kind: zero-filled payload.
HostArray* obtain(ArrayKind kind, uint64_t payloadBytes, bool guarded) {
    const uint64_t payloadAndGuard = payloadBytes + (guarded ? kGuardBytes : 0u);
    const uint64_t units = (payloadAndGuard + 7u) / 8u;
    HostArray* a = nullptr;
    int32_t sizeClass = kUnpooled;
    if (kind == ArrayKind::Dense && !guarded && units <= static_cast<uint64_t>(kReadyMaxElements)) {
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
    } else if (!guarded) {
        a = obtainLarge(payloadBytes);
        if (a == nullptr) return nullptr;
        sizeClass = a->sizeClass;
    } else {
        a = static_cast<HostArray*>(std::calloc(1, static_cast<size_t>(kHeaderBytes + payloadAndGuard)));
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
        std::snprintf(text, sizeof text, "a block of %" PRId32 " elements of %" PRId32 " bytes", r.rows, r.cols);
    else if (r.kind == ArrayKind::Sparse)
        std::snprintf(text, sizeof text, "a %" PRId32 " by %" PRId32 " sparse array of %" PRId32 " entries", r.rows,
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
            setErrorf("%s: %s needs %s, more than the host's memory limit of %s", operation, what.c_str(),
                      formatBytes(need).c_str(), formatBytes(limit).c_str());
        else
            setErrorf(
                "%s: %s needs %s; with the %s this call already holds, that exceeds "
                "the host's memory limit of %s",
                operation, what.c_str(), formatBytes(need).c_str(), formatBytes(inUse).c_str(),
                formatBytes(limit).c_str());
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

}  // namespace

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

uint64_t footprint(const HostArray* a) { return kHeaderBytes + a->payloadBytes + (a->guarded ? kGuardBytes : 0u); }

bool guardIntact(const HostArray* a) {
    if (!a->guarded) return true;
    const unsigned char* g = guardOf(a);
    for (uint64_t k = 0; k < kGuardBytes; ++k)
        if (g[k] != kGuardByte) return false;
    return true;
}

// Gives the memory of an unregistered allocation back: to its ready stack,
// free list or the block cache while there is room, else to the system.
void dispose(HostArray* a) {
    a->magic = kDeadMagic;
    if (a->kind == ArrayKind::Block)
        --state.liveBlocks;
    else
        --state.liveArrays;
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
    if (isPooled(a)) {
        if (poolHasRoom(a))
            pushToPool(a);
        else
            std::free(a);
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
        } catch (...) {}
    } else if (keepLarge(a)) {
        return;
    }
    std::free(a);
}

void emptyBlockCache() {
    BlockCache& cache = state.blocks;
    for (int32_t k = 0; k < cache.count; ++k) std::free(cache.items[k]);
    cache.count = 0;
    cache.bytes = 0;
}

void closeBlockCache() {
    if (!state.mutex.tryLock()) return;
    emptyBlockCache();
    state.blocks.closed = true;
    state.mutex.unlock();
}

void emptyQuarantine() {
    for (HostArray* a : state.quarantine) std::free(a);
    state.quarantine.clear();
    state.quarantinedBytes = 0;
}

// Unregisters an allocation of the open call and gives its memory back.
void releaseFromCall(HostArray* a) {
    if (a->sizeClass == kInRegion) {
        releaseSmall(a);
        return;
    }
    state.call.bytesInUse -= static_cast<int64_t>(footprint(a));
    state.call.registry.remove(a);
    dispose(a);
}

void* createBlock(int32_t count, int32_t size) {
    static const char* const op = "qvCalloc";
    requireOpenCall(op);
    if (countOperation(op) != 0) return nullptr;
    if (count < 0 || size < 0) {
        setErrorf("%s: %" PRId32 " elements of %" PRId32 " bytes: %s is negative", op, count, size,
                  count < 0 ? "the count" : "the element size");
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
HostArray*
createGeneral(ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax, const char* operation) {
    requireOpenCall(operation);
    if (countOperation(operation) != 0) return nullptr;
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
            setErrorf("%s: %" PRId32 " by %" PRId32 " is %" PRId64 " elements, more than 2147483647", operation, rows,
                      cols, elements);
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
    if (HostArray* a = takeSmall(rows, cols)) return a;
    return createGeneral(ArrayKind::Dense, rows, cols, 0, operation);
}

int32_t destroyArray(HostArray* a) {
    static const char* const op = "qvDestroyArray";
    const CallRecord& call = state.call;
    if (call.open && looksLive(a) && a->holder == Holder::Call && a->kind != ArrayKind::Block && call.registry.holds(a))
        return releaseRegistered(a, op);
    // Everything else is an error; find the words for it.
    requireOpenCall(op);
    if (checkHandle(a, op, false) != 0) return -1;
    if (a->holder == Holder::Input) {
        setErrorf("%s: input %" PRId32 " belongs to the caller and cannot be destroyed", op, a->slot);
        return -1;
    }
    setErrorf("%s: the array was not created during this call", op);
    return -1;
}

void resetRegion() {
    SmallRegion& region = state.region;
    if (region.memory == nullptr) {
        region.memory = std::malloc(kRegionBytes + 16u);
        if (region.memory == nullptr) {
            region = SmallRegion{};
            return;
        }
        // Headers 16-aligned, as every allocation's are.
        char* memory = static_cast<char*>(region.memory);
        region.base = memory + (16u - reinterpret_cast<uintptr_t>(memory) % 16u) % 16u;
        region.end = region.base + kRegionBytes;
    }
    region.top = region.base;
    region.last = nullptr;
    region.live = 0;
}

HostArray* moveOutOfRegion(HostArray* a) {
    CallRecord& call = state.call;
    if (!call.registry.hasRoom() && !call.registry.grow()) {
        setErrorf("zelFunction: out of memory for the output %s", describe(a).c_str());
        return nullptr;
    }
    HostArray* moved = obtain(ArrayKind::Dense, a->payloadBytes, false);
    if (moved == nullptr) {
        setErrorf("zelFunction: out of memory for the output %s", describe(a).c_str());
        return nullptr;
    }
    stamp(moved, ArrayKind::Dense, Holder::Call, a->rows, a->cols);
    moved->pr = static_cast<double*>(payloadOf(moved));
    std::memcpy(moved->pr, a->pr, static_cast<size_t>(a->payloadBytes));
    call.registry.push(moved);
    ++state.liveArrays;
    // The same bytes and the same array, in another place.
    a->magic = kDeadMagic;
    --state.region.live;
    return moved;
}

int64_t reclaimRegion() {
    SmallRegion& region = state.region;
    int64_t reclaimed = 0;
    for (HostArray* a = region.last; a != nullptr; a = a->below) {
        if (a->magic != kLiveMagic) continue;
        a->magic = kDeadMagic;
        state.call.bytesInUse -= static_cast<int64_t>(kHeaderBytes + a->payloadBytes);
        ++reclaimed;
    }
    region.top = region.base;
    region.last = nullptr;
    region.live = 0;
    return reclaimed;
}

int32_t releaseRegistered(HostArray* a, const char* operation) {
    if (a->guarded && !guardIntact(a)) {
        setErrorf("%s: the guard bytes after the %s were overwritten (a write past its end)", operation,
                  describe(a).c_str());
        return -1;
    }
    releaseFromCall(a);
    return 0;
}

}  // namespace korvex::detail

using namespace korvex::detail;

extern "C" {

QVI_API void qvi_releaseHeld(HostArray* array) {
    HostGuard lock(state.mutex);
    if (!looksLive(array) || array->holder != Holder::Caller) {
        std::fprintf(stderr, "host: release of an array the caller does not hold\n");
        std::abort();
    }
    dispose(array);
}

QVI_API HostArray* qvi_createArray(ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax, const char* operation) {
    if (kind == ArrayKind::Dense) return createDense(rows, cols, operation);
    return createGeneral(kind, rows, cols, nzmax, operation);
}

QVI_API HostArray* qvi_callbackResult(int32_t rows, int32_t cols, const char* operation) {
    if (countCallback() != 0) return nullptr;
    return createDense(rows, cols, operation);
}

QVI_API void qvi_discard(HostArray* array) { releaseFromCall(array); }

QVI_API int32_t qvi_isLiveArray(const HostArray* array) { return isLiveArray(array) ? 1 : 0; }

QVI_API int32_t qvi_checkArray(const HostArray* array, const char* operation) {
    return checkHandle(array, operation, false);
}

}  // extern "C"
