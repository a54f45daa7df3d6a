#pragma once

#include "render/Image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kalmo {

// The drawings of picture-in-picture borders, one per rounded box size, shared by every
// thread that composes boxes. The outputs, the recording, the stream and the monitors
// each draw their boxes at their own sizes every period, so the cache keeps every size
// looked up within the last keepSeconds: a border used every period is drawn once,
// whatever the number of sizes in use at once. A size unused for longer than that is let
// go at the next look-up (a box dragged through many sizes leaves none behind), and the
// drawings held never take more than the byte budget together: beyond it the least
// recently used go first. The size just looked up always stays, even alone over budget.
//
// Time is counted on a clock rather than in look-ups: the callers look up on clocks of
// their own, at their own rates and with their own numbers of boxes, so no count of
// look-ups says how long ago a size was last needed.
class PipBorderCache {
public:
    // Monotonic seconds.
    using Clock = std::function<double()>;
    static constexpr double keepSeconds = 1.0;
    static constexpr std::size_t defaultByteBudget = std::size_t{64} << 20;

    // Without a clock the steady clock is used.
    explicit PipBorderCache(std::size_t byteBudget = defaultByteBudget, Clock clock = {});
    PipBorderCache(const PipBorderCache&) = delete;
    PipBorderCache& operator=(const PipBorderCache&) = delete;

    // The border of a box of width x height pixels (see pipBorderImage()); none when the
    // rounded width or height is below 1.
    std::optional<Image> border(double width, double height);

    // The sizes held, the bytes of their drawings, and the drawings made so far.
    std::size_t sizeCount() const;
    std::size_t heldBytes() const;
    std::uint64_t drawnCount() const;

    // The cache pipBorderImage() uses, on the steady clock with the default budget.
    static PipBorderCache& shared();

private:
    struct Entry {
        std::uint64_t key;
        Image image;
        std::size_t bytes;
        double usedAt;
    };
    using List = std::list<Entry>;

    // Lock held: the drawing of `key`, made the most recently used at `now`.
    std::optional<Image> lookUp(std::uint64_t key, double now);
    // Lock held: lets go of the sizes unused for longer than keepSeconds, then of the
    // least recently used while over budget.
    void evict(double now);

    const std::size_t byteBudget_;
    const Clock clock_;
    mutable std::mutex mutex_;
    List entries_;  // most recently used first
    std::unordered_map<std::uint64_t, List::iterator> byKey_;
    std::size_t heldBytes_ = 0;
    std::uint64_t drawn_ = 0;
};

} // namespace kalmo
