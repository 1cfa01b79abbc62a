// host_state.h: libqv's private view of the host: the one HostState record,
// the allocator behind arrays and blocks, and the helpers the qv* faces use.
// Nothing here leaves libqv; libzel and the boundary see only host_internal.h.
#ifndef HALBRIN_RUNTIME_QV_HOST_STATE_H
#define HALBRIN_RUNTIME_QV_HOST_STATE_H

#include "host_internal.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <mutex>
#endif

namespace qvhost {

// The host lock, recursive. MinGW's win32 thread model has no std::mutex, so
// Windows builds use a critical section (recursive by nature) instead.
class HostMutex {
public:
#if defined(_WIN32)
    HostMutex() { InitializeCriticalSection(&section_); }
    ~HostMutex() { DeleteCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }
#else
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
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
// recycled through per-size free lists; larger ones go straight to the system.
inline constexpr int32_t kPoolClasses = 257;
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

// Everything one call owns or counts. Reset when a call opens.
struct CallRecord {
    bool open = false;
    void* jumpTarget = nullptr;        // std::jmp_buf of the boundary, during the module's run
    std::vector<HostArray*> registry;  // live arrays and blocks of the call; HostArray::slot indexes it
    std::vector<HostArray*> inputs;    // headers over the caller's data
    std::string error;                 // pending error text
    std::vector<WarningEntry> warnings;
    int64_t droppedWarnings = 0;       // repeats of texts beyond kMaxDistinctWarnings
    size_t lastWarning = 0;            // entry that matched last: the common repeat is checked first
    int64_t operations = 0;            // counted operations so far
    int64_t failAt = 0;                // operation to fail, 0 for none
    int64_t arraysCreated = 0;
    int64_t blocksCreated = 0;
    int64_t bytesInUse = 0;            // bytes of the allocations registered now
    int64_t peakBytes = 0;
};

struct FreeList {
    HostArray* head = nullptr;
};

struct HostState {
    HostMutex mutex;
    CallRecord call;
    FreeList pools[kPoolClasses];
    uint64_t pooledBytes = 0;
    std::deque<HostArray*> quarantine;  // debug memory: released large allocations, oldest first
    uint64_t quarantinedBytes = 0;
    int64_t failingOperation = 0;  // setting applied to each call as it opens
    int64_t memoryLimit = 0;
    int64_t defaultMemoryLimit = 0;
    bool debugMemory = false;
    int64_t liveArrays = 0;  // allocations alive anywhere (inputs excluded)
    int64_t liveBlocks = 0;
};

// The one instance. Never destroyed: outputs held in static objects elsewhere
// may be released during process exit.
extern HostState& state;

// Sets the pending error from a printf-style format (truncated, never throws).
void setErrorf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Formats a byte count for messages: "24 GB", "512 KB".
std::string formatBytes(uint64_t bytes);

// True when p may be the address of a host allocation header; reads the magic
// word without touching anything else. A foreign pointer fails here.
bool looksLive(const HostArray* p);

// Validates a handle for a qv* face: 0, or -1 with "operation: ..." set.
int32_t checkHandle(const HostArray* array, const char* operation, bool wantSparse);

// A new dense array of the open call for qvCreateDoubleMatrix and the
// built-ins; null with the error set when refused.
HostArray* createDense(int32_t rows, int32_t cols, const char* operation);
// Releases an array for qvDestroyArray: 0, or -1 with the error set.
int32_t destroyArray(HostArray* a);

// Allocates a block of count elements of size bytes for qvCalloc.
void* createBlock(int32_t count, int32_t size);
// Releases an array or block registered with the open call (qvDestroyArray,
// qvFree): 0, or -1 with the error set (guard damaged).
int32_t releaseRegistered(HostArray* a, const char* operation);

// Fails with a clear message when no call is open (for the creating faces).
int32_t requireOpenCall(const char* operation);

}  // namespace qvhost

#endif
