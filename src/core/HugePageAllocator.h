#pragma once

#include "core/HugePages.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace kalmo {

// An allocator for large buffers written all at once while fresh (pictures sent over the
// network): from a huge page up they start on a huge-page boundary and take whole huge
// pages (see HugePages). Elements inserted without a value are left uninitialised, as
// every byte of such a buffer is written before it is read.
template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = HugePages::allocate(n * sizeof(T), alignof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

} // namespace kalmo
