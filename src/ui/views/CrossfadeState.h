#pragma once

#include "core/Scheduler.h"
#include "ui/views/OpacityFade.h"

#include <QUuid>
#include <functional>
#include <optional>

namespace kalmo {

// What a cross-fading monitor layer shows: the current input fully opaque and, above
// it, the previous input fading out or following the T-bar. At most two inputs are
// ever visible. Inputs are compared by id.
// With cross-fading on (a Program monitor) the picture is the one Program renders: the
// transition's outgoing input over the current one at 1 - the transition's progress,
// following every change of the transition (a take, a T-bar move, a take in the middle
// of a move), not only the input handed in. With cross-fading off the input handed in
// shows alone, at once.
class CrossfadeState {
public:
    // Layer order: the outgoing input lies on top, the current one under it.
    static constexpr int previousStackOrder = 2;
    static constexpr int currentStackOrder = 1;
    static constexpr int hiddenStackOrder = 0;

    // Program's transition as the mixer holds it at the moment of a change.
    struct Transition {
        std::optional<double> manualProgress;  // the T-bar's position while a move runs
        std::optional<QUuid> outgoing;         // the input the transition takes off
        double progress = 1.0;                 // how far it is now; 1 at rest
        double duration = 0.0;                 // of the last take in seconds; 0 for a cut
    };

    explicit CrossfadeState(Scheduler& scheduler);

    // The first appearance: shows `input` at once.
    void appear(const std::optional<QUuid>& input);
    // The input handed in, at every update; a change of id makes the old input the
    // previous one, then the layer on top follows the transition (at once for a cut).
    void update(const std::optional<QUuid>& input, bool crossfadeEnabled, const Transition& transition);
    // Any change of the transition (its outgoing input, start, duration or the T-bar).
    void transitionChanged(const Transition& transition, bool crossfadeEnabled);

    bool hasAppeared() const { return appeared_; }
    const std::optional<QUuid>& currentInput() const { return current_; }
    const std::optional<QUuid>& previousInput() const { return previous_; }
    double previousOpacity() const { return previousOpacity_.value(); }
    bool isFading() const { return previousOpacity_.isRunning(); }

    // The opacity and stacking order of the layer of input `id`.
    double opacityOf(const QUuid& id) const;
    int stackOrderOf(const QUuid& id) const;

    // Told on every step of a running fade and when it lands.
    void setOnTick(std::function<void()> onTick) { previousOpacity_.setOnTick(std::move(onTick)); }

private:
    void follow(const Transition& transition);
    void followManual(double progress, const std::optional<QUuid>& outgoing);

    bool appeared_ = false;
    std::optional<QUuid> current_;
    std::optional<QUuid> previous_;
    OpacityFade previousOpacity_;
};

} // namespace kalmo
