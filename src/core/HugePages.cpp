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

std::size_t HugePages::roundUp(std::size_t bytes) {
    if (bytes < pageSize) return bytes;
    return (bytes + pageSize - 1) / pageSize * pageSize;
}

} // namespace kalmo
