// An allocator for the environments' large blocks (the output rows of hundreds of
// environments, the environments themselves): a step touches a few scattered lines of every
// environment's rows, so that with 4 KiB pages the processor's address translations miss as
// often as its caches do. On Linux a block of HUGE_PAGE_THRESHOLD bytes or more is placed on
// 2 MiB boundaries and offered to the kernel for huge pages (madvise, which the kernel may
// decline: nothing else changes then); smaller blocks, and other systems, use operator new.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelto::env {

inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
inline constexpr std::size_t HUGE_PAGE_THRESHOLD = std::size_t{1} << 20;

inline void* allocate_block(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE_THRESHOLD) {
        const std::size_t size = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* block = std::aligned_alloc(HUGE_PAGE, size);
        if (!block) throw std::bad_alloc();
        madvise(block, size, MADV_HUGEPAGE);  // advice only: its result changes nothing
        return block;
    }
#endif
    return ::operator new(bytes);
}

inline void free_block(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE_THRESHOLD) {
        std::free(block);
        return;
    }
#endif
    ::operator delete(block);
}

template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocate_block(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { free_block(p, n * sizeof(T)); }

    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace zelto::env
