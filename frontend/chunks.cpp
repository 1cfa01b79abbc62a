/*
 * Cuts a search into chunks of queries and limits the number of workers by cores, chunks and
 * memory. split uses only its arguments, while defaultWorkers also reads the machine's state, so
 * the worker count can vary between runs but the cut cannot. workerBytes supplies the per-worker
 * estimate that defaultWorkers divides into the available memory.
 */
#include "chunks.h"

#include "parallel.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace halbrin::chunks {
namespace {

// Bytes available to this process now: MemAvailable, or less when its
// control group (v2) has a limit closer than that; max() when unknown.
int64_t availableBytes() {
    int64_t available = std::numeric_limits<int64_t>::max();
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        if (key == "MemAvailable:") {
            available = value * 1024;
            break;
        }
    }
    std::ifstream maxFile("/sys/fs/cgroup/memory.max"), currentFile("/sys/fs/cgroup/memory.current");
    int64_t limit = 0, current = 0;
    // Without a limit memory.max holds the word "max", the number fails to parse and the
    // MemAvailable figure stands.
    if (maxFile >> limit && currentFile >> current && limit > current) available = std::min(available, limit - current);
    return available;
}

}  // namespace

std::vector<Chunk> split(int64_t queries, int64_t simplices, int32_t dim) {
    const int64_t length = std::max(kMinLength, simplices / (dim <= 2 ? 4 : 16));
    // The lower clamp gives one chunk even for zero queries.
    const int64_t count = std::clamp<int64_t>(queries / length, 1, kMaxChunks);
    std::vector<Chunk> out(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        // k * queries stays far below 2^63: queries < 2^31, k < 2^8.
        const int64_t first = k * queries / count, end = (k + 1) * queries / count;
        // Each chunk ends where the next begins, so no query is lost or repeated. With 1e6 queries
        // in 15 chunks, chunk 0 is {0, 66666} and chunk 1 is {66666, 66667}.
        out[static_cast<size_t>(k)] = {first, end - first};
    }
    return out;
}

int64_t workerBytes(int32_t dim, int64_t points, int64_t simplices, int64_t longestChunk, int32_t width) {
    const int64_t entries = simplices * (int64_t{dim} + 1);
    const int64_t index = entries * (8 + 4) + 4 * (points + 1);
    const int64_t callBack = 2 * 8 * entries + 3 * 8;
    const int64_t outputs = 8 * longestChunk * (1 + int64_t{width});
    return index + callBack + outputs + (int64_t{16} << 20);
}

int32_t defaultWorkers(int64_t chunks, int64_t bytesPerWorker) {
    // With 8 GiB available and 1 GiB per worker this gives 4. The inner max keeps the divisor from
    // being zero.
    const int64_t byMemory = availableBytes() / 2 / std::max<int64_t>(bytesPerWorker, 1);
    return static_cast<int32_t>(std::max<int64_t>(1, std::min({int64_t{parallel::cores()}, chunks, byMemory})));
}

}  // namespace halbrin::chunks
