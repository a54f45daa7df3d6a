#pragma once

namespace kalmo {

// The shared compositor object as the takes see it: the transition values that a cut
// or a fade writes for the renderer. Main thread.
class TransitionCompositor {
public:
    virtual ~TransitionCompositor() = default;

    // 1.0 after a cut, 0.0 when a fade starts.
    virtual void setTransitionProgress(double progress) = 0;
    // The duration in seconds of the fade last started.
    virtual void setTransitionDuration(double seconds) = 0;
};

} // namespace kalmo
