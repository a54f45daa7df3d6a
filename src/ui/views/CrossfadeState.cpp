#include "ui/views/CrossfadeState.h"

namespace kalmo {

CrossfadeState::CrossfadeState(Scheduler& scheduler) : previousOpacity_(scheduler, 0.0) {}

void CrossfadeState::appear(const std::optional<QUuid>& input) {
    appeared_ = true;
    current_ = input;
}

void CrossfadeState::update(const std::optional<QUuid>& input, bool crossfadeEnabled,
                            std::optional<double> manualProgress, const std::optional<QUuid>& outgoing,
                            double lastTransitionDuration) {
    if (!appeared_) {
        appear(input);
        return;
    }
    if (input == current_) return;
    // A switch during a fade: the input that had just come in goes out now, and the
    // one that was going out is dropped at once.
    previous_ = current_;
    previousOpacity_.set(1.0);
    current_ = input;
    if (!crossfadeEnabled) {
        previousOpacity_.set(0.0);
    } else if (manualProgress) {
        followManual(*manualProgress, outgoing);
    } else if (lastTransitionDuration > 0) {
        previousOpacity_.animateTo(0.0, lastTransitionDuration);
    } else {
        previousOpacity_.set(0.0);
    }
}

void CrossfadeState::manualProgressChanged(std::optional<double> progress, const std::optional<QUuid>& outgoing,
                                           bool crossfadeEnabled) {
    if (!crossfadeEnabled) return;
    if (progress)
        followManual(*progress, outgoing);
    else
        previousOpacity_.set(0.0);
}

void CrossfadeState::followManual(double progress, const std::optional<QUuid>& outgoing) {
    // A take in the move may have changed the outgoing input (a fade) or dropped it (a
    // cut): the layer on top is always the transition's, whatever went before.
    if (outgoing != current_) previous_ = outgoing;
    previousOpacity_.set(outgoing && outgoing != current_ ? 1.0 - progress : 0.0);
}

double CrossfadeState::opacityOf(const QUuid& id) const {
    if (current_ && *current_ == id) return 1.0;
    if (previous_ && *previous_ == id) return previousOpacity();
    return 0.0;
}

int CrossfadeState::stackOrderOf(const QUuid& id) const {
    if (previous_ && *previous_ == id) return previousStackOrder;
    if (current_ && *current_ == id) return currentStackOrder;
    return hiddenStackOrder;
}

} // namespace kalmo
