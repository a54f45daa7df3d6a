/*
 * Rounds addresses and sizes to 2 MiB boundaries, so that the hint to the kernel covers whole huge
 * pages only, and allocation passes its own padded block through that same hint.
 */
#include "core/HugePages.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace kalmo {

void HugePages::advise(void* data, std::size_t bytes) {
    if (!data || bytes < pageSize) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end down: 5 MiB starting at 1 MiB advises 2 to 6 MiB.
    const std::uintptr_t first = (start + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t end = (start + bytes) / pageSize * pageSize;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* HugePages::allocate(std::size_t bytes, std::size_t smallAlignment) {
    // On the malloc path zero bytes become one, so null there means failure.
    if (bytes < pageSize)
        return smallAlignment > alignof(std::max_align_t) ? std::aligned_alloc(smallAlignment, bytes)
                                                          : std::malloc(bytes ? bytes : 1);
    const std::size_t whole = (bytes + pageSize - 1) / pageSize * pageSize;
    void* data = nullptr;
    if (::posix_memalign(&data, pageSize, whole) != 0) return nullptr;
    advise(data, whole);
    return data;
}

} // namespace kalmo
