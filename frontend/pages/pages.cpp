// pages.cpp: large blocks mapped with huge pages, and the few kept for reuse.
#include "pages/pages.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace halbrin::pages {
namespace {

void* mapFresh(size_t bytes) {
    const size_t length = mappedBytes(bytes) + kHugePage;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Trim to a 2 MiB boundary at both ends, so that all of it can be huge.
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(p, aligned - start);
    const uintptr_t end = start + length, used = aligned + mappedBytes(bytes);
    if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
    madvise(reinterpret_cast<void*>(aligned), mappedBytes(bytes), MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// The blocks kept, oldest first, as (mapped bytes, block).
struct Kept {
    std::mutex mutex;
    std::vector<std::pair<size_t, void*>> blocks;
    size_t bytes = 0;
};

Kept& kept() {
    // Never destroyed: blocks may come back at exit. A child made by fork
    // while another thread held the lock gets it free (and the kept blocks,
    // which it has as the parent had them).
    static Kept* const k = [] {
        auto* made = new Kept;
        pthread_atfork([] { kept().mutex.lock(); }, [] { kept().mutex.unlock(); }, [] { kept().mutex.unlock(); });
        return made;
    }();
    return *k;
}

}  // namespace

void* takeLarge(size_t bytes) {
    const size_t size = mappedBytes(bytes);
    {
        Kept& k = kept();
        const std::lock_guard<std::mutex> lock(k.mutex);
        const auto found =
            std::find_if(k.blocks.rbegin(), k.blocks.rend(), [&](const auto& b) { return b.first == size; });
        if (found != k.blocks.rend()) {
            void* block = found->second;
            k.bytes -= size;
            k.blocks.erase(std::next(found).base());
            return block;
        }
    }
    return mapFresh(bytes);
}

void giveBackLarge(void* block, size_t bytes) noexcept {
    const size_t size = mappedBytes(bytes);
    std::vector<std::pair<size_t, void*>> dropped;
    {
        Kept& k = kept();
        const std::lock_guard<std::mutex> lock(k.mutex);
        if (size > kKeptBytes) {
            dropped.emplace_back(size, block);
        } else {
            try {
                k.blocks.emplace_back(size, block);
                k.bytes += size;
            } catch (...) {
                dropped.emplace_back(size, block);
            }
            while (k.bytes > kKeptBytes) {
                dropped.push_back(k.blocks.front());
                k.bytes -= k.blocks.front().first;
                k.blocks.erase(k.blocks.begin());
            }
        }
    }
    for (const auto& [n, p] : dropped) munmap(p, n);
}

}  // namespace halbrin::pages
