#pragma once

namespace kalmo {

// The countdown timer that the DSK buses can carry. The mixer state only keeps a weak
// reference to it for whoever draws the DSK buses.
class CountdownTimer {
public:
    virtual ~CountdownTimer() = default;
};

} // namespace kalmo
