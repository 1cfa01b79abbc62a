// settings.cpp: the one HostState and the switches that apply to every call.
//
// Contract: the state is made when libqv loads and never destroyed (outputs
// held in static objects elsewhere may be released during process exit); a
// setting changed between calls applies from the next call on.
#include "host_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace korvex::detail {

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

}  // namespace

// Runs while libqv loads, where an exception could only end the process:
// say why and end it. Nothing here throws, so no compiler needs to destroy
// the state on the way out.
ImmortalState::ImmortalState() noexcept : value() {
    value.defaultMemoryLimit = computeDefaultLimit();
    value.memoryLimit = value.defaultMemoryLimit;
    if (!reserveCallRecord(value.call)) {
        std::fputs("libqv: out of memory while loading\n", stderr);
        std::abort();
    }
    installForkHandlers();
    // What the block cache keeps goes back to the system when the process
    // ends (or libqv is unloaded); failing to register leaves it reachable.
    (void)std::atexit(closeBlockCache);
}

HostState::~HostState() = default;

ImmortalState immortalState;

}  // namespace korvex::detail

using namespace korvex::detail;

extern "C" {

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
    return state.liveArrays + state.region.live;
}

QVI_API int64_t qvi_liveBlocks(void) {
    HostGuard lock(state.mutex);
    return state.liveBlocks;
}

QVI_API void qvi_blockCache(BlockCacheSummary* summary) {
    HostGuard lock(state.mutex);
    const BlockCache& cache = state.blocks;
    summary->fromSystem = cache.fromSystem;
    summary->reused = cache.reused;
    summary->blocks = cache.count;
    summary->bytes = static_cast<int64_t>(cache.bytes);
}

QVI_API void qvi_emptyBlockCache(void) {
    HostGuard lock(state.mutex);
    emptyBlockCache();
}

}  // extern "C"
