/*
 * Keeps freed small blocks in lists by size and hands them out again before asking the heap, with
 * one mutex over all the lists. Both take and give find the list from the byte count alone, so a
 * block must come back with the size it was requested with.
 */
#include "render/NodeMemory.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace kalmo {

namespace {
constexpr std::size_t granule = 64;
constexpr std::size_t classCount = 16;  // up to 1 KiB; larger blocks use the heap directly

struct Classes {
    std::mutex mutex;
    std::array<std::vector<void*>, classCount> idle;
};

Classes& classes() {
    static Classes* c = new Classes;  // never destroyed: steps may be freed during exit
    return *c;
}

// Rounds up to whole granules: 1 to 64 bytes give class 0, 65 gives 1, 1024 gives 15. Zero wraps
// to a huge value and so goes to the heap.
std::size_t classOf(std::size_t bytes) { return (bytes + granule - 1) / granule - 1; }
} // namespace

void* NodeMemory::take(std::size_t bytes) {
    const std::size_t k = classOf(bytes);
    if (k < classCount) {
        Classes& c = classes();
        std::lock_guard lock(c.mutex);
        auto& list = c.idle[k];
        if (!list.empty()) {
            void* p = list.back();
            list.pop_back();
            return p;
        }
        // Allocated at the full class size, so it fits any later request of its class.
        return ::operator new((k + 1) * granule);
    }
    return ::operator new(bytes);
}

void NodeMemory::give(void* p, std::size_t bytes) noexcept {
    const std::size_t k = classOf(bytes);
    if (k < classCount) {
        Classes& c = classes();
        std::lock_guard lock(c.mutex);
        auto& list = c.idle[k];
        if (list.size() < keptPerClass) {
            // Growing here, inside the try, keeps push_back from allocating and throwing out of a
            // noexcept function.
            if (list.capacity() == list.size()) {
                try {
                    list.reserve(std::max<std::size_t>(64, list.size() * 2));
                } catch (...) {
                    ::operator delete(p);
                    return;
                }
            }
            list.push_back(p);
            return;
        }
        ::operator delete(p);
        return;
    }
    ::operator delete(p);
}

} // namespace kalmo
