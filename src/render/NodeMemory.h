#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace kalmo {

// Recycles the memory of recipe steps: a recipe is built and dropped every frame, so
// after the first frames its steps come from blocks freed by earlier recipes instead
// of the heap. Any thread may take and give back.
class NodeMemory {
public:
    static void* take(std::size_t bytes);
    static void give(void* p, std::size_t bytes) noexcept;
    // Idle blocks kept per size class; beyond this they go back to the heap.
    static constexpr std::size_t keptPerClass = 4096;
};

template <typename T>
struct NodeAllocator {
    using value_type = T;
    NodeAllocator() = default;
    template <typename U>
    NodeAllocator(const NodeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(NodeMemory::take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { NodeMemory::give(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const NodeAllocator<U>&) const noexcept { return true; }
};

// A new recipe step in recycled memory.
template <typename T, typename... Args>
std::shared_ptr<T> makeNode(Args&&... args) {
    return std::allocate_shared<T>(NodeAllocator<T>{}, std::forward<Args>(args)...);
}

} // namespace kalmo
