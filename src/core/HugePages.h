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
    // `bytes` rounded up to whole huge pages, from one huge page up (smaller sizes stay as
    // they are): memory allocated on a huge-page boundary in that size lies wholly on huge
    // pages, its tail too (a 1080p picture would leave almost a quarter on small pages).
    static std::size_t roundUp(std::size_t bytes);
};

} // namespace kalmo
