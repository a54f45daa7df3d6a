#pragma once

#include <cstddef>

namespace kalmo {

// Large pictures and payloads are written all at once when fresh (a recording's queues
// take hundreds of new ones while it starts). Backed by huge pages, fresh memory costs a
// page fault every 2 MiB instead of every 4 KiB: four for a 1080p picture instead of two
// thousand, and about a third of the time to first write it.
class HugePages {
public:
    static constexpr std::size_t pageSize = std::size_t{2} << 20;

    // Asks for huge pages under the whole huge pages inside [data, data + bytes). A hint:
    // where the system refuses (huge pages off), the memory keeps small pages.
    static void advise(void* data, std::size_t bytes);
    // Memory for `bytes`, freed with std::free; null when there is none. From a huge page
    // up it starts on a huge-page boundary and takes whole huge pages, asked for huge
    // pages, so they back all of it, its tail too (a 1080p picture would otherwise leave
    // almost a quarter on small pages); smaller sizes are aligned to `smallAlignment`.
    static void* allocate(std::size_t bytes, std::size_t smallAlignment = alignof(std::max_align_t));
};

} // namespace kalmo
