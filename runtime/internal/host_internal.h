// host_internal.h: what libqv shares with libzel and the call boundary.
//
// libqv holds the only copy of the per-call state: the open call, its registry of
// live arrays and blocks, its warnings, its fault-injection counter and the
// host mutex. libzel and the boundary reach that state through the qvi_*
// functions below, which libqv exports next to the public qv* operations.
// They have C linkage and plain types, so that no C++ object and no exception
// ever crosses a shared-library boundary.
//
// Names: everything internal to the host is C++ in korvex::detail (the
// embedding API is korvex::, the faces a module calls are the C functions qv*
// and zel*). An internal that must cross from one library to another is a C
// function qvi_* instead, because each library exports only names with its own
// prefix (a test reads the export tables).
//
// Memory layout of every allocation (arrays and qvCalloc blocks alike):
//
//   [ HostArray header | payload ... | guard bytes (debug memory only) ]
//                        ^ header + kHeaderBytes
//
// A dense array's doubles, a sparse array's values/row indices/column starts
// and a block's bytes all live in the payload, so one allocation serves one
// array. A block pointer handed to a module is the payload address; qvFree
// steps back kHeaderBytes to find the header.
#ifndef HALBRIN_RUNTIME_HOST_INTERNAL_H
#define HALBRIN_RUNTIME_HOST_INTERNAL_H

#include "qv.h"

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(QV_BUILDING)
#define QVI_API __declspec(dllexport)
#else
#define QVI_API __declspec(dllimport)
#endif
#else
#define QVI_API __attribute__((visibility("default")))
#endif

namespace korvex::detail {

enum class ArrayKind : uint8_t { Dense, Sparse, Block };
enum class Holder : uint8_t {
    Call,    // registered with the open call; reclaimed when it ends
    Caller,  // an output handed to the embedding code (korvex::Matrix)
    Input    // a header over the caller's borrowed data; never freed by a module
};

inline constexpr uint32_t kLiveMagic = 0x5856524bu;  // "KRVX"
inline constexpr uint32_t kDeadMagic = 0x44454144u;  // "DEAD"
inline constexpr int32_t kUnpooled = -1;
// The sizeClass of an array in the small-array region (host_state.h).
inline constexpr int32_t kInRegion = -2;

}  // namespace korvex::detail

// The header of every host allocation; the module sees only the opaque
// pointer of qv.h, so the type keeps its global name.
struct HostArray {
    uint32_t magic;  // kLiveMagic while alive, kDeadMagic once released
    korvex::detail::ArrayKind kind;
    korvex::detail::Holder holder;
    uint8_t guarded;        // 1: kGuardBytes of guard pattern follow the payload
    uint8_t outputMark;     // scratch flag used while the outputs are checked
    int32_t rows;           // rows (arrays); element count (blocks)
    int32_t cols;           // columns (arrays); element size (blocks)
    int32_t slot;           // index in the open call's registry, or input position
    int32_t sizeClass;      // free list or block-cache class it returns to, or kUnpooled
    uint64_t payloadBytes;  // bytes owned after the header, guard excluded
    double* pr;             // dense data or sparse values; free-list link when pooled
    int32_t* ir;            // sparse: row indices (nzmax of them)
    int32_t* jc;            // sparse: column starts (cols + 1 of them)
    HostArray* below;       // in the small-array region: the array made before it there
};

namespace korvex::detail {

// The payload starts this many bytes after the header, a multiple of 16 on
// every target so that doubles and blocks stay aligned.
inline constexpr size_t kHeaderBytes = (sizeof(HostArray) + 15u) / 16u * 16u;

inline void* payloadOf(const HostArray* a) {
    return const_cast<char*>(reinterpret_cast<const char*>(a)) + kHeaderBytes;
}

// Number of stored entries of a sparse array.
inline int32_t storedEntries(const HostArray* a) { return a->jc[a->cols]; }

// No allocation of the host lies this low; smaller values are small integers or
// offsets from null passed as pointers.
inline constexpr uintptr_t kLowestAddress = 65536;

// True when p may be the address of a live host allocation header: it reads the
// magic word and nothing else, so a foreign pointer fails here rather than
// being taken apart. The read of a foreign pointer's first word is deliberate,
// so the address sanitizer is told to allow it (and not to inline the check
// into code it instruments).
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address, noinline))
#endif
inline bool
looksLive(const HostArray* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (address < kLowestAddress || address % 8u != 0) return false;
    const volatile uint32_t* magic = &p->magic;
    return *magic == kLiveMagic;
}

// True when a handle is a live array (dense or sparse, any holder), not a block.
inline bool isLiveArray(const HostArray* a) { return looksLive(a) && a->kind != ArrayKind::Block; }

// Accounting of one finished call, filled by qvi_finishCall.
struct CallSummary {
    int64_t arraysCreated;
    int64_t blocksCreated;
    int64_t reclaimedArrays;
    int64_t reclaimedBlocks;
    int64_t operations;
    int64_t peakBytes;
    int32_t failed;     // nonzero: the call ended in an error
    const char* error;  // the error text; valid until the next call opens
};

// The block cache's counts, filled by qvi_blockCache.
struct BlockCacheSummary {
    int64_t fromSystem;  // large allocations made of fresh memory so far
    int64_t reused;      // large allocations served from the cache so far
    int64_t blocks;      // allocations kept now
    int64_t bytes;       // their bytes
};

}  // namespace korvex::detail

extern "C" {

// The host mutex: one call at a time, host-wide. Recursive, so that releasing a
// korvex::Matrix while the lock is held (during a call's clean-up) is safe.
QVI_API void qvi_lockHost(void);
QVI_API void qvi_unlockHost(void);

// Opens a call (0), or refuses when one is already open (-1, error set).
// interruptible: the call honours qvi_requestInterrupt at its call-backs.
QVI_API int32_t qvi_openCall(int32_t interruptible);
// Where qvi_raise jumps to: a std::jmp_buf of the boundary's frame, or null.
QVI_API void qvi_setJumpTarget(void* target);
// A header over borrowed input data (position is 1-based); null with the error
// set when the shape is invalid.
QVI_API HostArray* qvi_makeInput(int32_t rows, int32_t cols, const double* data, int32_t position);
// Ends the open call. moduleReturned: zelFunction returned normally. Checks the
// slots, hands valid outputs to the caller (holder Caller; the slots keep
// them), reclaims everything else and clears the slots after an error.
QVI_API void qvi_finishCall(HostArray** slots, int32_t numSlots, int32_t moduleReturned,
                            korvex::detail::CallSummary* summary);
// Releases an output held by the caller. Takes the host lock.
QVI_API void qvi_releaseHeld(HostArray* array);

// Warnings of the open or last call, in first-seen order.
QVI_API void qvi_warn(const char* text);
QVI_API int32_t qvi_warningCount(void);
QVI_API const char* qvi_warningText(int32_t index);
QVI_API int64_t qvi_warningRepeats(int32_t index);

// The pending error of the open call.
QVI_API void qvi_setError(const char* text);
QVI_API const char* qvi_errorText(void);
// Ends the open call with the pending error: long-jumps to the boundary (the
// rule for the frames it leaves: boundary/boundary.h). With no call open it
// prints the error and aborts.
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
QVI_API void
qvi_raise(void);

// Counts one host operation for fault injection: 0, or -1 with the error set
// when this is the operation chosen to fail.
QVI_API int32_t qvi_countOperation(const char* operation);
// Counts a call-back (zelCallKORVEX) as an operation and honours a pending
// interrupt: 0, or -1 with the error set (interrupted, or the operation
// chosen to fail).
QVI_API int32_t qvi_countCallback(void);
// Asks the interruptible call running now, or the next one, to end at its next
// call-back; the call that honours the request clears it. Async-signal-safe:
// one store to a lock-free atomic.
QVI_API void qvi_requestInterrupt(void);
// Drops a pending request.
QVI_API void qvi_clearInterrupt(void);
// Takes a pending request, as a call that honours it does: 1 and the request
// cleared when one was pending, else 0.
QVI_API int32_t qvi_takeInterrupt(void);
// A new array (Dense or Sparse) registered with the open call, counted as an
// operation of name `operation`; null with the error set when refused.
QVI_API HostArray* qvi_createArray(korvex::detail::ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax,
                                   const char* operation);
// What a built-in's call-back does first, in one step for the hot path:
// counts the call-back (qvi_countCallback), then creates its rows-by-cols
// dense result as qvi_createArray does under the name `operation`. The result,
// or null with the error set.
QVI_API HostArray* qvi_callbackResult(int32_t rows, int32_t cols, const char* operation);
// Releases an array of the open call that a built-in made and no longer needs.
QVI_API void qvi_discard(HostArray* array);
// 1 when a handle is a live array (not a block) of any holder, else 0.
QVI_API int32_t qvi_isLiveArray(const HostArray* array);
// Checks that a handle is a live array (not a block) of any holder: 0, or -1
// with the error "operation: ..." set.
QVI_API int32_t qvi_checkArray(const HostArray* array, const char* operation);

// Settings and global counts.
QVI_API void qvi_setFailingOperation(int64_t n);
QVI_API void qvi_setMemoryLimit(int64_t bytes);
QVI_API int64_t qvi_memoryLimit(void);
QVI_API int64_t qvi_defaultMemoryLimit(void);
QVI_API void qvi_setDebugMemory(int32_t on);
QVI_API int32_t qvi_debugMemory(void);
// Test switch: "sparse" answers with a full matrix of the same size, as a host
// that stored it full would, so that a module's check of the storage can run.
QVI_API void qvi_setSparseGivesFull(int32_t on);
QVI_API int32_t qvi_sparseGivesFull(void);
QVI_API int64_t qvi_liveArrays(void);
QVI_API int64_t qvi_liveBlocks(void);
// The block cache (host_state.h): its counts, and giving back what it keeps.
QVI_API void qvi_blockCache(korvex::detail::BlockCacheSummary* summary);
QVI_API void qvi_emptyBlockCache(void);

}  // extern "C"

#endif
