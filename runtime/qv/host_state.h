// host_state.h: libqv's private view of the host: the one HostState record,
// the allocator behind arrays and blocks, and the helpers the qv* faces use.
// Nothing here leaves libqv; libzel and the boundary see only host_internal.h.
//
// libqv by concern: allocator.cpp (where arrays and blocks come from and go
// back to), call_record.cpp (opening and ending a call, the jump out of it,
// the operation count, interrupts, fork), messages.cpp (error and warning
// texts) and settings.cpp (the one HostState and its switches); qv.cpp holds
// the qv* faces.
#ifndef HALBRIN_RUNTIME_QV_HOST_STATE_H
#define HALBRIN_RUNTIME_QV_HOST_STATE_H

#include "host_internal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <mutex>
#endif

namespace korvex::detail {

// The host lock, recursive. MinGW's win32 thread model has no std::mutex, so
// Windows builds use a critical section (recursive by nature) instead.
class HostMutex {
public:
#if defined(_WIN32)
    HostMutex() { InitializeCriticalSection(&section_); }
    ~HostMutex() { DeleteCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }
    bool tryLock() { return TryEnterCriticalSection(&section_) != 0; }
#else
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    // A new, free mutex in place of this one, whoever held it: for the child
    // of a fork, where the holder no longer exists.
    void reset() { new (&mutex_) std::recursive_mutex(); }
#endif
    HostMutex(const HostMutex&) = delete;
    HostMutex& operator=(const HostMutex&) = delete;
#if !defined(_WIN32)
    HostMutex() = default;
#endif

private:
#if defined(_WIN32)
    CRITICAL_SECTION section_;
#else
    std::recursive_mutex mutex_;
#endif
};

// Holds the host lock for a scope.
class HostGuard {
public:
    explicit HostGuard(HostMutex& m) : mutex_(m) { mutex_.lock(); }
    ~HostGuard() { mutex_.unlock(); }
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;

private:
    HostMutex& mutex_;
};

// Allocations whose payload (guard included) fits in this many 8-byte units are
// recycled through per-size free lists; larger ones are kept in the block
// cache (BlockCache) or, with guard bytes, go back to the system.
inline constexpr int32_t kPoolClasses = 257;
// Unguarded large allocations come in classes of eight steps per doubling of
// their bytes, header included: sizeClass kFirstLargeClass + c holds
// (8 + c % 8) << (c / 8 + 8) bytes, from 2 KB on (largeCapacity).
inline constexpr int32_t kFirstLargeClass = kPoolClasses;
// The block cache keeps at most this many released large allocations, and
// never more bytes than the largest call so far made in large allocations,
// nor than kBlockCacheBytes.
inline constexpr int32_t kBlockCacheEntries = 32;
inline constexpr uint64_t kBlockCacheBytes = uint64_t{256} << 20;
// Unguarded dense arrays of up to this many elements (5 by 5) that the general
// path makes are recycled through ready stacks instead, one per element count:
// a released header keeps its kind, holder, data pointer and sizes. Their data
// is allocated in whole groups of kReadyGroup doubles, so that the clearing is
// a short run of fixed-size stores.
inline constexpr int32_t kReadyMaxElements = 25;
inline constexpr int32_t kReadyGroup = 4;
// The small-array region: the fast path's arrays of up to kReadyMaxElements
// elements are stacked in one piece of memory of this many bytes, each header
// followed by its data in whole groups of kReadyGroup doubles.
inline constexpr size_t kRegionBytes = 64u << 10;
// Headers each ready stack keeps at most.
inline constexpr int32_t kReadyDepth = 64;
// Memory the free lists may keep in all, so that a burst of small arrays is not
// held for ever.
inline constexpr uint64_t kPoolBudgetBytes = 8u << 20;
inline constexpr uint64_t kGuardBytes = 16;
// Debug memory: large released allocations stay mapped up to this many bytes.
inline constexpr uint64_t kQuarantineBytes = 64u << 20;
inline constexpr unsigned char kGuardByte = 0xFD;
inline constexpr unsigned char kFreedByte = 0xDD;
// Distinct warning texts kept per call; later new texts are only counted.
inline constexpr size_t kMaxDistinctWarnings = 256;

struct WarningEntry {
    std::string text;
    int64_t count = 0;
};

// The live arrays and blocks of the open call. Each header's slot is its index
// here, so that a release unregisters in O(1) by moving the last entry into
// its place. push needs room (hasRoom); only grow allocates.
class Registry {
public:
    bool hasRoom() const { return count_ < capacity_; }
    bool empty() const { return count_ == 0; }
    int32_t size() const { return count_; }
    HostArray* back() const { return items_[count_ - 1]; }
    HostArray* const* begin() const { return items_; }
    HostArray* const* end() const { return items_ + count_; }
    // True when a is registered here: its slot is in range and names it.
    bool holds(const HostArray* a) const {
        return static_cast<uint32_t>(a->slot) < static_cast<uint32_t>(count_) && items_[a->slot] == a;
    }
    void push(HostArray* a) {
        a->slot = count_;
        items_[count_++] = a;
    }
    void remove(HostArray* a) {
        HostArray* last = items_[--count_];
        items_[a->slot] = last;
        last->slot = a->slot;
        a->slot = -1;
    }
    // Makes room for at least one more entry, and for atLeast entries in all:
    // false when memory runs out.
    bool grow(int32_t atLeast = 0) {
        if (capacity_ > INT32_MAX / 2 - 16) return false;
        const int32_t capacity = capacity_ * 2 + 16 > atLeast ? capacity_ * 2 + 16 : atLeast;
        void* items = std::realloc(items_, static_cast<size_t>(capacity) * sizeof(HostArray*));
        if (items == nullptr) return false;
        items_ = static_cast<HostArray**>(items);
        capacity_ = capacity;
        return true;
    }

private:
    HostArray** items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

// Everything one call owns or counts. Reset when a call opens.
struct CallRecord {
    bool open = false;
    bool interruptible = false;  // honours requestInterrupt at its call-backs
    // The fast paths of the hot operations run while operations is below this:
    // 0 with no call open and with debug memory, failAt - 1 while an operation
    // is chosen to fail, else INT64_MAX. One compare thus stands for "a call is
    // open, nothing is to fail next and no debug bookkeeping is wanted".
    int64_t fastLimit = 0;
    void* jumpTarget = nullptr;      // std::jmp_buf of the boundary, during the module's run
    Registry registry;               // live arrays and blocks of the call
    std::vector<HostArray*> inputs;  // headers over the caller's data
    std::string error;               // pending error text
    std::vector<WarningEntry> warnings;
    int64_t droppedWarnings = 0;  // repeats of texts beyond kMaxDistinctWarnings
    size_t lastWarning = 0;       // entry that matched last: the common repeat is checked first
    int64_t operations = 0;       // counted operations so far
    int64_t failAt = 0;           // operation to fail, 0 for none
    int64_t arraysCreated = 0;
    int64_t blocksCreated = 0;
    int64_t bytesInUse = 0;  // bytes of the allocations registered now
    int64_t peakBytes = 0;
    uint64_t largeBytes = 0;  // capacities of the large allocations made (BlockCache)
};

struct FreeList {
    HostArray* head = nullptr;
};

// Released headers of one element count, ready to be stamped live again.
struct ReadyStack {
    int32_t count = 0;
    HostArray* items[kReadyDepth];
};

// Released large allocations, kept so that later requests get memory that is
// mapped already instead of fresh pages from the system (each first touch of
// a fresh page is a page fault). A request takes the smallest kept allocation
// of its class or up to eight classes above it (at most twice its bytes), the
// most recently released among equals; with none, it gets fresh memory of its
// class. Kept allocations are dead: no call holds them, no count of live
// arrays or blocks and no call's bytes in use include them. When the cache is
// full, the allocations released longest ago go back to the system first.
// At process exit all of it goes back, and later releases go straight there.
struct BlockCache {
    HostArray* items[kBlockCacheEntries];  // oldest first
    int32_t count = 0;
    uint64_t bytes = 0;        // capacities of the allocations kept
    uint64_t largestCall = 0;  // most large-allocation bytes one call has made
    int64_t fromSystem = 0;    // large allocations made of fresh memory, ever
    int64_t reused = 0;        // large allocations served from the cache, ever
    bool closed = false;       // process exit: nothing more is kept
};

// The small-array region of the open call, a stack: a create takes the memory
// at top, a destroy marks the array dead, and when the array on top dies, top
// comes down past it and past every dead array below it (HostArray::below).
// The arrays in it are dense, unguarded, of the open call, and in no registry:
// the region is their record, and HostState::liveArrays does not count them
// (qvi_liveArrays adds SmallRegion::live; between calls there are none). When
// the call ends, outputs move out of it into allocations of their own and
// what is left live is reclaimed; then it is empty again. Empty fields (no
// memory) send every create to the general path. Debug memory never uses it:
// its arrays carry guard bytes and stay registered.
struct SmallRegion {
    char* base = nullptr;  // 16-aligned start
    char* top = nullptr;   // first free byte
    char* end = nullptr;
    HostArray* last = nullptr;  // the array just below top, or null when empty
    int64_t live = 0;           // live arrays in it
    void* memory = nullptr;     // what malloc gave, for free
};

struct HostState {
    // Never run (the one instance is immortal), but defined in settings.cpp:
    // a constructor of the union that holds it may name it.
    ~HostState();
    HostMutex mutex;
    CallRecord call;
    SmallRegion region;
    FreeList pools[kPoolClasses];
    ReadyStack ready[kReadyMaxElements + 1];  // by element count
    uint64_t pooledBytes = 0;
    BlockCache blocks;
    std::deque<HostArray*> quarantine;  // debug memory: released large allocations, oldest first
    uint64_t quarantinedBytes = 0;
    int64_t failingOperation = 0;  // setting applied to each call as it opens
    int64_t memoryLimit = 0;
    int64_t defaultMemoryLimit = 0;
    bool debugMemory = false;
    bool sparseGivesFull = false;  // test switch: "sparse" hands back a full matrix
    int64_t liveArrays = 0;        // allocations alive anywhere (inputs and the region's excluded)
    int64_t liveBlocks = 0;
    // Set by qvi_requestInterrupt, possibly from a signal handler on any
    // thread; taken by the next call-back of an interruptible call.
    std::atomic<int32_t> interruptRequested{0};
};
static_assert(std::atomic<int32_t>::is_always_lock_free, "qvi_requestInterrupt must be async-signal-safe");

// The one instance, made when libqv loads (settings.cpp). Never destroyed:
// outputs held in static objects elsewhere may be released during process
// exit. It is a static object of libqv's own, reached by its fixed address
// (a reference would cost every operation a load first).
union ImmortalState {
    HostState value;
    ImmortalState() noexcept;
    ~ImmortalState() {}
    ImmortalState(const ImmortalState&) = delete;
    ImmortalState& operator=(const ImmortalState&) = delete;
};
#if defined(_WIN32)
extern ImmortalState immortalState;
#else
extern __attribute__((visibility("hidden"))) ImmortalState immortalState;
#endif
inline constexpr HostState& state = immortalState.value;

// Sets the pending error from a printf-style format (truncated, never throws).
void setErrorf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Formats a byte count for messages: "24 GB", "512 KB".
std::string formatBytes(uint64_t bytes);

// Validates a handle for a qv* face: 0, or -1 with "operation: ..." set.
int32_t checkHandle(const HostArray* array, const char* operation, bool wantSparse);

// True for the allocations that go back to a free list (isReady ones aside).
inline bool isPooled(const HostArray* a) { return a->sizeClass >= 0 && a->sizeClass < kPoolClasses; }

// Bytes of the memory of a large allocation's class (its sizeClass is from
// kFirstLargeClass on).
inline uint64_t largeCapacity(int32_t sizeClass) {
    const int32_t c = sizeClass - kFirstLargeClass;
    return uint64_t(8 + c % 8) << (c / 8 + 8);
}

// True for the allocations that live on the ready stacks: dense, unguarded,
// at most kReadyMaxElements elements (their size class is their element count).
inline bool isReady(const HostArray* a) {
    return a->kind == ArrayKind::Dense && !a->guarded &&
           static_cast<uint32_t>(a->sizeClass) <= static_cast<uint32_t>(kReadyMaxElements);
}

// Zero-fills the data of a ready allocation of `elements` doubles, whole groups
// at a time (the allocation has room for them).
inline void clearReady(double* data, int32_t elements) {
    for (int32_t k = 0; k < elements; k += kReadyGroup)
        for (int32_t g = 0; g < kReadyGroup; ++g) data[k + g] = 0.0;
}

// The operation count for fault injection (qvi_countOperation): 0, or -1 with
// the error set when this is the operation chosen to fail. The common case,
// nothing to fail next, stays inline; the rest is countOperationSlowly.
int32_t countOperationSlowly(const char* operation);
inline int32_t countOperation(const char* operation) {
    CallRecord& call = state.call;
    if (call.operations < call.fastLimit) {
        ++call.operations;
        return 0;
    }
    return countOperationSlowly(operation);
}

// Counts a call-back (qvi_countCallback): a pending interrupt of an
// interruptible call first, then the operation.
int32_t takeInterrupt();
inline int32_t countCallback() {
    if (state.call.interruptible && state.interruptRequested.load(std::memory_order_relaxed) != 0 &&
        takeInterrupt() != 0)
        return -1;
    return countOperation("zelCallKORVEX");
}

// Groups of kReadyGroup doubles that hold `elements` doubles.
inline uint32_t groupsFor(uint32_t elements) { return (elements + kReadyGroup - 1) / kReadyGroup; }

// Zero-fills `groups` whole groups of kReadyGroup doubles (at most those of
// kReadyMaxElements elements): one jump into a run of fixed-size stores.
inline void clearGroups(double* data, uint32_t groups) {
    static_assert((kReadyMaxElements + kReadyGroup - 1) / kReadyGroup == 7,
                  "clearGroups has a case for every group count");
    constexpr double z = 0.0;
    switch (groups) {
    case 7:
        data[24] = z;
        data[25] = z;
        data[26] = z;
        data[27] = z;
        [[fallthrough]];
    case 6:
        data[20] = z;
        data[21] = z;
        data[22] = z;
        data[23] = z;
        [[fallthrough]];
    case 5:
        data[16] = z;
        data[17] = z;
        data[18] = z;
        data[19] = z;
        [[fallthrough]];
    case 4:
        data[12] = z;
        data[13] = z;
        data[14] = z;
        data[15] = z;
        [[fallthrough]];
    case 3:
        data[8] = z;
        data[9] = z;
        data[10] = z;
        data[11] = z;
        [[fallthrough]];
    case 2:
        data[4] = z;
        data[5] = z;
        data[6] = z;
        data[7] = z;
        [[fallthrough]];
    case 1:
        data[0] = z;
        data[1] = z;
        data[2] = z;
        data[3] = z;
        [[fallthrough]];
    default:
        break;
    }
}

// True when a is an array in the small-array region (live or dead).
inline bool inRegion(const HostArray* a) {
    const SmallRegion& region = state.region;
    return reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(region.base) <
           static_cast<uintptr_t>(region.top - region.base);
}

// The hot path of every dense create: a rows-by-cols array of the open call
// at the top of the small-array region, counted as an operation, or null,
// having changed nothing, when anything needs the general path (createDense):
// no call open, debug memory, the operation chosen to fail, the memory limit,
// a large array or a full region. Negative sizes fail the unsigned compare.
inline HostArray* takeSmall(int32_t rows, int32_t cols) {
    CallRecord& call = state.call;
    SmallRegion& region = state.region;
    if ((static_cast<uint32_t>(rows) | static_cast<uint32_t>(cols)) > 31u) return nullptr;
    const uint32_t elements = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
    if (elements > static_cast<uint32_t>(kReadyMaxElements)) return nullptr;
    const uint64_t payload = uint64_t{elements} * sizeof(double);
    const int64_t inUse = call.bytesInUse + static_cast<int64_t>(kHeaderBytes + payload);
    const uint32_t groups = groupsFor(elements);
    const size_t step = kHeaderBytes + size_t{groups} * (kReadyGroup * sizeof(double));
    char* at = region.top;
    if (call.operations >= call.fastLimit || inUse > state.memoryLimit || step > static_cast<size_t>(region.end - at))
        return nullptr;
    ++call.operations;
    region.top = at + step;
    auto* a = reinterpret_cast<HostArray*>(at);
    auto* data = reinterpret_cast<double*>(at + kHeaderBytes);
    clearGroups(data, groups);
    a->magic = kLiveMagic;
    a->kind = ArrayKind::Dense;
    a->holder = Holder::Call;
    a->guarded = 0;
    a->outputMark = 0;
    a->rows = rows;
    a->cols = cols;
    a->slot = -1;
    a->sizeClass = kInRegion;
    a->payloadBytes = payload;
    a->pr = data;
    a->below = region.last;
    region.last = a;
    ++region.live;
    call.bytesInUse = inUse;
    if (inUse > call.peakBytes) call.peakBytes = inUse;
    ++call.arraysCreated;
    return a;
}

// Marks a live array of the small-array region dead and, when it is the top
// one, gives back its memory and that of the dead arrays right below it. When
// it was the last one alive, the region is simply empty again: so the next
// create's address does not wait for a walk down the dead arrays.
inline void releaseSmall(HostArray* a) {
    SmallRegion& region = state.region;
    a->magic = kDeadMagic;
    state.call.bytesInUse -= static_cast<int64_t>(kHeaderBytes + a->payloadBytes);
    if (--region.live == 0) {
        region.top = region.base;
        region.last = nullptr;
        return;
    }
    if (a != region.last) return;
    do {
        region.top = reinterpret_cast<char*>(a);
        a = a->below;
    } while (a != nullptr && a->magic == kDeadMagic);
    region.last = a;
}

// The hot path of qvDestroyArray: true when a was a live array of the
// small-array region, now released; false, having changed nothing, for
// everything else (destroyArray), a second destroy included.
inline bool returnSmall(HostArray* a) {
    if (!inRegion(a) || a->magic != kLiveMagic) return false;
    releaseSmall(a);
    return true;
}

// A new dense array of the open call for qvCreateDoubleMatrix and the
// built-ins; null with the error set when refused.
HostArray* createDense(int32_t rows, int32_t cols, const char* operation);
// Releases what returnSmall does not take, for qvDestroyArray: 0, or -1 with
// the error set.
int32_t destroyArray(HostArray* a);

// Allocates a block of count elements of size bytes for qvCalloc.
void* createBlock(int32_t count, int32_t size);
// Releases an array or block registered with the open call (qvDestroyArray,
// qvFree): 0, or -1 with the error set (guard damaged).
int32_t releaseRegistered(HostArray* a, const char* operation);

// Fails with a clear message when no call is open (for the creating faces).
int32_t requireOpenCall(const char* operation);

// ---- Shared by the files of libqv ------------------------------------------

// Prints text and aborts: a host operation was used with no call open.
[[noreturn]] void abortOutsideCall(const char* text);
// "3 by 4 array", "block of 5 elements of 8 bytes": an allocation in messages.
std::string describe(const HostArray* a);

// Marks fresh memory as a live allocation of the given kind, holder and
// shape, with no data pointers yet.
void stamp(HostArray* a, ArrayKind kind, Holder holder, int32_t rows, int32_t cols);
// Bytes an allocation takes, header and guard included.
uint64_t footprint(const HostArray* a);
// True unless debug memory's guard bytes after the payload were overwritten.
bool guardIntact(const HostArray* a);
// Gives the memory of an unregistered allocation back: to its ready stack,
// free list or the block cache while there is room, else to the system.
void dispose(HostArray* a);
// Unregisters an allocation of the open call and gives its memory back.
void releaseFromCall(HostArray* a);
// Frees what debug memory kept mapped.
void emptyQuarantine();
// Gives every allocation of the block cache back to the system.
void emptyBlockCache();
// At process exit: empties the block cache and closes it, unless a call on
// another thread holds the host lock (then what it keeps stays reachable).
void closeBlockCache();
// Empties the small-array region for a call that opens, getting its memory
// the first time; without memory every create goes the general way.
void resetRegion();
// An output that the module made in the small-array region, moved into an
// allocation of its own registered with the call like any other (the region's
// copy is dead then); null with the error set when memory runs out.
HostArray* moveOutOfRegion(HostArray* a);
// When the call ends: reclaims the live arrays left in the small-array region
// and empties it; the number reclaimed.
int64_t reclaimRegion();
// The general create: every size and kind, with every check and message.
HostArray* createGeneral(ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax, const char* operation);

// Where the fast paths stop for the call as it stands (CallRecord::fastLimit).
int64_t fastLimitOf(const CallRecord& call);
// Makes room for the error text and the first registrations of a new call
// record: false when memory runs out.
bool reserveCallRecord(CallRecord& call);
// Registers the handlers that let the child of a fork start with a free host
// (call_record.cpp); called once, when the state is made.
void installForkHandlers();

}  // namespace korvex::detail

#endif
