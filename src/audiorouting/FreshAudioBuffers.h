#pragma once

#include "core/AudioBuffer.h"

#include <QUuid>
#include <cstdint>
#include <map>

namespace kalmo {

// Tells whether the newest buffer of an audio source is still fresh: it counts while the
// source delivered a new buffer within `staleAfter` seconds (with Age::pastItsLength,
// within its own length plus `staleAfter`, so that long buffers are not dropped between
// two of them). A source that stops delivering keeps its last buffer, which then no
// longer counts, so a meter fed through here falls to zero instead of holding the last
// level. A buffer's age is counted from the first call that saw it. Keyed by the
// source's id. One thread at a time (a meter's tick).
class FreshAudioBuffers {
public:
    static constexpr double defaultStaleAfter = 0.25;
    enum class Age { sinceArrival, pastItsLength };

    explicit FreshAudioBuffers(double staleAfter = defaultStaleAfter, Age age = Age::sinceArrival)
        : staleAfter_(staleAfter), age_(age) {}

    // `buffer` when it is fresh at `now` (seconds), else null. A buffer seen for the
    // first time counts as new.
    AudioBufferPtr take(const QUuid& source, const AudioBufferPtr& buffer, double now);
    // Forgets the sources not passed to take() since the previous sweep.
    void sweep();
    std::size_t trackedCount() const { return seen_.size(); }

private:
    struct Seen {
        std::uint64_t sequence = 0;
        double changedAt = 0;
        bool touched = false;
    };
    double staleAfter_;
    Age age_;
    std::map<QUuid, Seen> seen_;
};

} // namespace kalmo
