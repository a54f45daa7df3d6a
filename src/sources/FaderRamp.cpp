/*
 * Walks a volume from one value to another on a short repeating timer, then cancels it.
 */
#include "sources/FaderRamp.h"

#include <memory>

namespace kalmo {

void FaderRamp::start(float from, float target, std::function<void(float)> apply) {
    stop();
    if (from == target) return;
    auto step = std::make_shared<int>(0);
    TimerHandle* self = &timer_;
    timer_ = scheduler_.every(stepInterval, [step, from, target, apply = std::move(apply), self]() {
        const int k = ++*step;
        if (k >= stepCount) {
            self->cancel();
            apply(target);  // end exactly on the target
            return;
        }
        // From 0.2 to 0.8, step 3 of 6 gives 0.2 + 0.6 x 3 / 6 = 0.5.
        apply(from + (target - from) * static_cast<float>(k) / static_cast<float>(stepCount));
    });
}

} // namespace kalmo
