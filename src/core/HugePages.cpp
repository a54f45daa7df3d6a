#include "core/HugePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace kalmo {

void HugePages::advise(void* data, std::size_t bytes) {
    if (!data || bytes < pageSize) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t end = (start + bytes) / pageSize * pageSize;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace kalmo
