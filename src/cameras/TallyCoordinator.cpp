/*
 * Works out the tally from the mixer's state and passes it on in two ways: as flags to the NDI
 * inputs and as input names to the broadcaster. A mixer signal goes through scheduleRefresh(),
 * which joins a run of changes into one posted refreshTally(), while the two switches refresh
 * directly. Each refresh first lets handleFade() queue a timer for the end of a timed transition,
 * because that end is reached by the clock, and fadeEndReached() then refreshes again. Once
 * shutDown() has set its flag, a refresh returns without touching the inputs or the broadcaster.
 */
#include "cameras/TallyCoordinator.h"

#include "cameras/KalmoTallyBroadcaster.h"
#include "core/Settings.h"
#include "mixer/MixerState.h"
#include "sources/NDIInputManager.h"
#include "sources/NDIStreamInput.h"

#include <QStringList>
#include <algorithm>

namespace kalmo {

const QString TallyCoordinator::cameraLightsKey = QStringLiteral("kalmo.tally.cameraLights");
const QString TallyCoordinator::publishKey = QStringLiteral("kalmo.tally.publish");

TallyCoordinator::TallyCoordinator(MixerState& mixer, Scheduler& scheduler, Settings& settings,
                                   std::unique_ptr<KalmoTallyBroadcaster> broadcaster, QObject* parent)
    : QObject(parent), mixer_(&mixer), scheduler_(scheduler), settings_(settings),
      broadcaster_(std::move(broadcaster)) {
    // Going through the setters also writes the values back, so a switch that was absent from the
    // settings is stored as true.
    setDrivesCameraLights(settings_.boolValue(cameraLightsKey, true));
    setPublishesOnNetwork(settings_.boolValue(publishKey, true));

    const auto refresh = [this] { scheduleRefresh(); };
    subscriptions_ = {
        connect(&mixer, &MixerState::programInputIDChanged, this, refresh),
        connect(&mixer, &MixerState::previewInputIDChanged, this, refresh),
        connect(&mixer, &MixerState::inputsChanged, this, refresh),
        connect(&mixer, &MixerState::pictureInPicturesChanged, this, refresh),
        connect(&mixer, &MixerState::dskInputIDsChanged, this, refresh),
        connect(&mixer, &MixerState::transitionOutgoingInputIDChanged, this, refresh),
        connect(&mixer, &MixerState::manualTransitionProgressChanged, this, refresh),
    };
    scheduleRefresh();
}

TallyCoordinator::~TallyCoordinator() {
    for (auto& c : subscriptions_) disconnect(c);
}

void TallyCoordinator::scheduleRefresh() {
    // Any number of changes before it runs give one refresh, which reads them all: a
    // take costs one walk of the input list, not one per property it changes.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QPointer<TallyCoordinator> self(this);
    scheduler_.post([self] {
        if (!self) return;
        // Cleared before the refresh, so a change made while it runs queues another one and is not
        // lost.
        self->refreshQueued_ = false;
        self->refreshTally();
    });
}

void TallyCoordinator::setDrivesCameraLights(bool on) {
    drivesCameraLights_ = on;
    settings_.setValue(cameraLightsKey, on);
    emit drivesCameraLightsChanged(on);
    refreshTally();
}

void TallyCoordinator::setPublishesOnNetwork(bool on) {
    publishesOnNetwork_ = on;
    settings_.setValue(publishKey, on);
    emit publishesOnNetworkChanged(on);
    // After shutDown() the choice is still stored and announced, but the service stays stopped.
    if (isShutDown_) return;
    if (on) {
        broadcaster_->start();
        refreshTally();
    } else {
        broadcaster_->stop();
    }
}

std::set<QUuid> TallyCoordinator::programInputIDs() const {
    std::set<QUuid> ids;
    if (!mixer_) return ids;
    const MixerState& m = *mixer_;
    if (m.programInputID()) ids.insert(*m.programInputID());
    // At a progress of 0.4 both the outgoing and the new input count as on Program; at 1.0 only
    // the new one does.
    if (m.transitionProgress() < 1.0 && m.transitionOutgoingInputID()) ids.insert(*m.transitionOutgoingInputID());
    for (const auto& slot : m.pictureInPictures())
        if (slot.isEnabled && slot.inputID) ids.insert(*slot.inputID);
    for (const auto& dsk : m.dskInputIDs())
        if (dsk) ids.insert(*dsk);
    return ids;
}

void TallyCoordinator::handleFade() {
    if (!mixer_) return;
    const MixerState& m = *mixer_;
    // The T-bar has no end time to wait for; its moves bring refreshes of their own.
    if (m.manualTransitionProgress()) return;
    if (!m.transitionOutgoingInputID()) return;
    if (!m.transitionStartTime()) return;
    if (m.lastTransitionDuration() <= 0) return;
    // The start time identifies the fade. Every refresh comes through here, so without this check
    // each change during a fade would queue one more timer for the same end.
    if (pendingFadeCompletionStartTime_ == m.transitionStartTime()) return;
    pendingFadeCompletionStartTime_ = m.transitionStartTime();
    const double start = *m.transitionStartTime();
    // A fade that started at 100.0 and lasts 1.5 s leaves 1.1 s when the clock says 100.4; one
    // already past its end gives 0, not a negative wait.
    const double delay = std::max(0.0, start + m.lastTransitionDuration() - scheduler_.now());
    QPointer<TallyCoordinator> self(this);
    scheduler_.after(delay, [self, start] {
        if (self) self->fadeEndReached(start);
    });
}

void TallyCoordinator::fadeEndReached(double startTime) {
    if (!mixer_) return;
    const MixerState& m = *mixer_;
    // Should this fade still be under way (its end moved, or a clock that disagrees by a
    // hair), the refresh below schedules one more for its end instead of leaving the
    // outgoing input lit until some other change.
    const bool sameFadeStillRunning = !m.manualTransitionProgress() && m.transitionStartTime() == startTime &&
                                      m.transitionOutgoingInputID() && m.transitionProgress() < 1.0;
    // Forgetting the start time lets handleFade() accept the same fade again. A newer fade's entry
    // is left alone, since its own timer is already queued.
    if (sameFadeStillRunning && pendingFadeCompletionStartTime_ == startTime) pendingFadeCompletionStartTime_.reset();
    refreshTally();
}

void TallyCoordinator::refreshTally() {
    if (!mixer_ || isShutDown_) return;
    handleFade();
    const std::set<QUuid> program = programInputIDs();
    const OptionalId preview = mixer_->previewInputID();
    const InputList& inputs = mixer_->inputs();

    for (const InputRef& in : inputs) {
        auto* ndi = in ? in->as<NDIStreamInput>() : nullptr;
        if (!ndi) continue;
        // With the switch off the inputs are still visited and given false, so lamps lit earlier
        // go dark.
        const bool onProgram = drivesCameraLights_ && program.count(in->id()) > 0;
        const bool onPreview = drivesCameraLights_ && preview == in->id();
        // Sent to the camera only when a flag changes and a receiver runs; a receiver
        // that starts later sends the stored flags.
        ndi->setTally(onProgram, onPreview);
    }

    if (!publishesOnNetwork_) return;
    QStringList programNames, previewNames, inputNames;
    for (const InputRef& in : inputs) {
        if (!in) continue;
        const QString name = in->base()->name();
        inputNames << name;
        if (program.count(in->id())) programNames << name;
        if (preview == in->id()) previewNames << name;
    }
    broadcaster_->publish(programNames, previewNames, inputNames);
}

void TallyCoordinator::shutDown() {
    if (isShutDown_) return;
    for (auto& c : subscriptions_) disconnect(c);
    subscriptions_.clear();
    if (mixer_)
        for (const InputRef& in : mixer_->inputs())
            if (auto* ndi = in ? in->as<NDIStreamInput>() : nullptr) ndi->setTally(false, false);
    // A refresh already posted and a fade timer still running both end at refreshTally()'s check
    // of this flag, so neither can light a lamp again.
    isShutDown_ = true;
    broadcaster_->stop();
}

} // namespace kalmo
