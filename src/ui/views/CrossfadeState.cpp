#include "ui/views/CrossfadeState.h"

namespace kalmo {

CrossfadeState::CrossfadeState(Scheduler& scheduler) : previousOpacity_(scheduler, 0.0) {}

void CrossfadeState::appear(const std::optional<QUuid>& input) {
    appeared_ = true;
    current_ = input;
}

void CrossfadeState::update(const std::optional<QUuid>& input, bool crossfadeEnabled,
                            std::optional<double> manualProgress, double lastTransitionDuration) {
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
        // The outgoing input stays on top until the T-bar moves.
    } else if (lastTransitionDuration > 0) {
        previousOpacity_.animateTo(0.0, lastTransitionDuration);
    } else {
        previousOpacity_.set(0.0);
    }
}

void CrossfadeState::manualProgressChanged(std::optional<double> progress, bool crossfadeEnabled) {
    if (!crossfadeEnabled || !progress) return;
    previousOpacity_.set(1.0 - *progress);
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
