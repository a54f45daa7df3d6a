#include "ui/views/CrossfadeState.h"

namespace kalmo {

CrossfadeState::CrossfadeState(Scheduler& scheduler) : previousOpacity_(scheduler, 0.0) {}

void CrossfadeState::appear(const std::optional<QUuid>& input) {
    appeared_ = true;
    current_ = input;
}

void CrossfadeState::update(const std::optional<QUuid>& input, bool crossfadeEnabled,
                            const Transition& transition) {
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
    if (crossfadeEnabled)
        follow(transition);
    else
        previousOpacity_.set(0.0);
}

void CrossfadeState::transitionChanged(const Transition& transition, bool crossfadeEnabled) {
    if (crossfadeEnabled) follow(transition);
}

void CrossfadeState::follow(const Transition& t) {
    if (t.manualProgress) {
        followManual(*t.manualProgress, t.outgoing);
        return;
    }
    if (t.outgoing && t.outgoing != current_ && t.progress < 1 && t.duration > 0) {
        // A fade may begin part way in (a take that ends a T-bar move): on top from
        // where it stands, gone when Program's fade ends.
        previous_ = t.outgoing;
        previousOpacity_.set(1.0 - t.progress);
        previousOpacity_.animateTo(0.0, (1.0 - t.progress) * t.duration);
        return;
    }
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
