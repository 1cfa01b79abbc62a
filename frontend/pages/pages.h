// pages.h: the allocator of the search's large arrays.
//
// A search over a fresh mesh writes tens of megabytes into memory it has just
// asked for, and on a virtual machine each 4 KiB page the kernel hands out
// costs a few microseconds: touching 64 MiB took 60 ms, more than the search.
// Blocks of at least kLargeBytes come straight from mmap with transparent
// huge pages asked for (512 times fewer faults where the kernel grants
// them), and elements are default-initialised, so that a pass that fills an
// array on threads takes its faults on those threads. A block given back is
// kept for the next one of its size (takeLarge), so a PageVector holds
// whatever was there, large or small: every pass that sizes one writes all
// it reads.
//
// Example: PageVector<double> v(n) then parallel::forRanges over v's ranges,
// each thread writing its own, faults the pages on those threads.
#ifndef HALBRIN_FRONTEND_PAGES_PAGES_H
#define HALBRIN_FRONTEND_PAGES_PAGES_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace halbrin::pages {

inline constexpr size_t kLargeBytes = size_t{1} << 20;
inline constexpr size_t kHugePage = size_t{2} << 20;

// Whole huge pages: the kernel grants them only to aligned 2 MiB ranges.
inline size_t mappedBytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A block of mappedBytes(bytes) bytes, 2 MiB aligned, with huge pages asked
// for: one given back earlier of that size if one is kept, else a fresh
// mapping. std::bad_alloc when there is no memory.
void* takeLarge(size_t bytes);
// Gives back a block of takeLarge(bytes). The last few blocks given back
// (kKeptBytes in all at most) are kept for the next takeLarge of their size,
// so that a mesh prepared again or a batch of the same size searched again
// writes into pages it already has; the others are unmapped.
void giveBackLarge(void* block, size_t bytes) noexcept;
inline constexpr size_t kKeptBytes = size_t{256} << 20;

template <typename T>
class PageAllocator {
public:
    using value_type = T;

    PageAllocator() noexcept = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor): rebinding

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeBytes) return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
        return static_cast<T*>(takeLarge(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeBytes)
            ::operator delete (p, std::align_val_t{alignof(T)});
        else
            giveBackLarge(p, bytes);
    }

    // Default-initialisation: no write until the program's own.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace halbrin::pages

#endif
