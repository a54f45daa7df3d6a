#pragma once

#include <optional>

namespace kalmo {

// The moment (scheduler time) a composition shows its sources at: the beat of the tick
// that asked for it, though the main thread may take the tick up a little later. A
// source that can show itself as it stood then (a media clip) does, so a clip at the
// show's rate gives every tick its own picture however late the composition runs;
// live sources show their newest picture. Set on the composing thread for as long as
// the object lives; a moment set within another restores it when it goes.
class CompositionMoment {
public:
    explicit CompositionMoment(double at);
    ~CompositionMoment();
    CompositionMoment(const CompositionMoment&) = delete;
    CompositionMoment& operator=(const CompositionMoment&) = delete;

    // The moment set on this thread; none outside a composition.
    static std::optional<double> current();

private:
    std::optional<double> previous_;
};

} // namespace kalmo
