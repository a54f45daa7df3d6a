#pragma once

#include "core/Scheduler.h"
#include "ui/views/OpacityFade.h"

#include <QUuid>
#include <functional>
#include <optional>

namespace kalmo {

// What a cross-fading monitor layer shows: the current input fully opaque and, above
// it, the previous input fading out (over the last take's duration) or following the
// T-bar. At most two inputs are ever visible. Inputs are compared by id.
// While a manual transition runs the picture is the one Program renders: the
// transition's outgoing input (none after a cut or a take by number in the move) over
// the current one at 1 - the T-bar's position, that is a dissolve by the T-bar.
class CrossfadeState {
public:
    // Layer order: the outgoing input lies on top, the current one under it.
    static constexpr int previousStackOrder = 2;
    static constexpr int currentStackOrder = 1;
    static constexpr int hiddenStackOrder = 0;

    explicit CrossfadeState(Scheduler& scheduler);

    // The first appearance: shows `input` at once.
    void appear(const std::optional<QUuid>& input);
    // The input handed in, at every update; a change of id starts the switch. With a
    // manual transition running the previous input becomes the transition's
    // `outgoing` one, dissolved by the T-bar; otherwise the old input fades out over
    // `lastTransitionDuration` (at once for a cut). With cross-fading off the new input
    // always shows at once.
    void update(const std::optional<QUuid>& input, bool crossfadeEnabled,
                std::optional<double> manualProgress, const std::optional<QUuid>& outgoing,
                double lastTransitionDuration);
    // The T-bar moved to `progress`, the transition's outgoing input being `outgoing`
    // (progress none: the manual transition ended, and Program shows its input alone).
    void manualProgressChanged(std::optional<double> progress, const std::optional<QUuid>& outgoing,
                               bool crossfadeEnabled);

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
    void followManual(double progress, const std::optional<QUuid>& outgoing);

    bool appeared_ = false;
    std::optional<QUuid> current_;
    std::optional<QUuid> previous_;
    OpacityFade previousOpacity_;
};

} // namespace kalmo
