#pragma once

#include "core/Scheduler.h"
#include "model/PictureInPictureConfig.h"
#include "ui/views/OpacityFade.h"

#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kalmo {

class MixerState;

// What the PIP layer of the canvas shows: the live boxes and, above them, a frozen
// snapshot of the outgoing layout. When the mixer starts a PIP transition the boxes of
// the changing slots cross-fade from the snapshot (fading out on top) to the live
// layout (fading in below); every other slot shows only its live box. A newer fade
// replaces a running one; a counter keeps the older fade's delayed snapshot update from
// overwriting the newer one. Each step is written to the "PIPDiag" log.
class PipLayerState {
public:
    PipLayerState(MixerState& mixer, Scheduler& scheduler);
    ~PipLayerState();

    // The first appearance: an empty snapshot takes the live slots.
    void appear();
    // The mixer's slots changed: the snapshot follows them unless a transition runs.
    void pictureInPicturesChanged();
    // The mixer's PIP transition start changed: in the next turn, a fade starts when it
    // is set and the mixer holds an outgoing layout.
    void transitionStartChanged();

    const std::vector<PictureInPictureConfig>& outgoingSnapshot() const { return snapshot_; }
    double outgoingOpacity() const { return outgoing_.value(); }
    double incomingOpacity() const { return 1.0 - outgoing_.value(); }
    int transitionGeneration() const { return generation_; }

    // The opacity of the live box and of the outgoing box of slot `index`, given the
    // slots taking part in the running transition.
    double liveBoxOpacity(std::size_t index, const std::set<qint64>& transitioning) const;
    double outgoingBoxOpacity(std::size_t index, const std::set<qint64>& transitioning) const;

    // Told on every step of a fade, and when the snapshot changes.
    void setOnChange(std::function<void()> onChange);
    // Where the diagnostic lines go besides the log (tests listen here).
    void setLogObserver(std::function<void(const QString&)> observer) { logObserver_ = std::move(observer); }

    // The second slot of `layout` for the log lines: "nil" without a second slot or
    // without its input, the input's name, or "?" and the first four characters of the
    // id of an input that is not in the show.
    static QString describeSecondSlot(const std::vector<PictureInPictureConfig>& layout, const MixerState& mixer);

private:
    void startFade();
    void log(const QString& line);
    void changed();

    MixerState& mixer_;
    Scheduler& scheduler_;
    std::vector<PictureInPictureConfig> snapshot_;
    OpacityFade outgoing_;
    int generation_ = 0;
    std::function<void()> onChange_;
    std::function<void(const QString&)> logObserver_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace kalmo
