/*
 * Steps a volume down to 0 on a repeating timer, with a shared counter that the callback raises on
 * each tick.
 */
#include "sources/FadeOut.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kalmo {

void FadeOut::start(double duration, float startVolume, std::function<void(float)> apply,
                    std::function<void()> finished) {
    stop();
    // Written as a negation so that NaN, which fails the comparison, lands here too.
    if (!(duration > 0.0) || !std::isfinite(duration)) {
        apply(0.0f);
        if (finished) finished();
        return;
    }
    auto step = std::make_shared<int>(0);
    TimerHandle* self = &timer_;
    timer_ = scheduler_.every(duration / stepCount, [step, startVolume, apply = std::move(apply),
                                                     finished = std::move(finished), self]() {
        const int k = ++*step;
        // From volume 0.8, step 5 gives 0.75 x 0.8 = 0.6 and step 20 gives 0.
        const double factor = std::max(0.0, 1.0 - static_cast<double>(k) / stepCount);
        apply(static_cast<float>(factor * startVolume));
        if (k >= stepCount) {
            self->cancel();
            if (finished) finished();
        }
    });
}

} // namespace kalmo
