/*
 * Keeps the frozen outgoing layout and one fade value from which the opacities of both layouts are
 * derived. Outside a transition the snapshot copies the live slots at each change. A transition
 * start posts startFade(), which takes the mixer's outgoing layout, runs the value from 1 to 0 and
 * copies the live slots again after the fade's duration. Callbacks handed to the scheduler hold a
 * weak token, so they do nothing once this object is gone.
 */
#include "ui/views/PipLayerState.h"

#include "core/Log.h"
#include "mixer/MixerState.h"

namespace kalmo {

PipLayerState::PipLayerState(MixerState& mixer, Scheduler& scheduler)
    : mixer_(mixer), scheduler_(scheduler), outgoing_(scheduler, 0.0) {}

// The tick callback captures this object, so it is detached before the members are destroyed.
PipLayerState::~PipLayerState() { outgoing_.setOnTick(nullptr); }

void PipLayerState::setOnChange(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
    outgoing_.setOnTick([this] { changed(); });
}

void PipLayerState::changed() {
    if (onChange_) onChange_();
}

QString PipLayerState::describeSecondSlot(const std::vector<PictureInPictureConfig>& layout,
                                          const MixerState& mixer) {
    if (layout.size() < 2 || !layout[1].inputID) return QStringLiteral("nil");
    const QUuid id = *layout[1].inputID;
    if (const InputRef in = mixer.input(id)) return in->base()->name();
    return QStringLiteral("?") + id.toString(QUuid::WithoutBraces).toUpper().left(4);
}

void PipLayerState::log(const QString& line) {
    qCDebug(logCategory("PIPDiag")).noquote() << line;
    if (logObserver_) logObserver_(line);
}

void PipLayerState::appear() {
    // A snapshot that already holds slots is kept, so appearing again cannot overwrite the layout
    // of a running fade.
    if (!snapshot_.empty()) return;
    snapshot_ = mixer_.pictureInPictures();
    log(QStringLiteral("PIPLayer onAppear: outgoingSnapshot.pip2=%1").arg(describeSecondSlot(snapshot_, mixer_)));
    changed();
}

void PipLayerState::pictureInPicturesChanged() {
    const auto& live = mixer_.pictureInPictures();
    // During a transition the snapshot must keep the old layout, or the fading boxes would jump to
    // the new one; the delayed step in startFade() catches up.
    if (!mixer_.pipTransitionStartTime()) {
        log(QStringLiteral("PIPLayer onChange(pictureInPictures): syncing outgoingSnapshot.pip2 -> %1")
                .arg(describeSecondSlot(live, mixer_)));
        snapshot_ = live;
        changed();
    } else {
        log(QStringLiteral("PIPLayer onChange(pictureInPictures): SKIPPED (mid-transition), live.pip2=%1")
                .arg(describeSecondSlot(live, mixer_)));
    }
}

void PipLayerState::transitionStartChanged() {
    // The mixer stores the rest of the transition (duration, slots) right after its
    // start time: the fade begins once that change is complete.
    std::weak_ptr<int> alive = alive_;
    scheduler_.post([this, alive] {
        if (!alive.expired()) startFade();
    });
}

void PipLayerState::startFade() {
    if (!mixer_.pipTransitionStartTime()) return;
    const auto& outgoing = mixer_.pipTransitionOutgoingSnapshot();
    if (!outgoing) return;
    // If a second fade starts before the first one's delayed step, the counter goes from 1 to 2,
    // and the first step, still holding 1, leaves the snapshot alone.
    const int g = ++generation_;
    const double d = mixer_.pipTransitionDuration();
    log(QStringLiteral("PIPLayer onChange(pipTransitionStartTime): FADE START outgoingSnapshot.pip2=%1 "
                       "incoming.live.pip2=%2")
            .arg(describeSecondSlot(*outgoing, mixer_), describeSecondSlot(mixer_.pictureInPictures(), mixer_)));
    snapshot_ = *outgoing;
    outgoing_.set(1.0);
    outgoing_.animateTo(0.0, d);
    std::weak_ptr<int> alive = alive_;
    scheduler_.after(std::max(d, 0.0), [this, alive, g] {
        if (alive.expired() || generation_ != g) return;
        snapshot_ = mixer_.pictureInPictures();
        changed();
    });
    // Announces the new snapshot at once, without waiting for the first tick of the fade.
    changed();
}

// With the outgoing value at 0.25, a live box in the transition gets 0.75 and its outgoing twin
// 0.25; other slots get 1 and 0.
double PipLayerState::liveBoxOpacity(std::size_t index, const std::set<qint64>& transitioning) const {
    return transitioning.count(static_cast<qint64>(index)) ? incomingOpacity() : 1.0;
}

double PipLayerState::outgoingBoxOpacity(std::size_t index, const std::set<qint64>& transitioning) const {
    return transitioning.count(static_cast<qint64>(index)) ? outgoingOpacity() : 0.0;
}

} // namespace kalmo
