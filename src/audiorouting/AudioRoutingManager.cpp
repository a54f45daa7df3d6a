/*
 * Resolves the two chosen output devices against the engine's current list, and drives the level
 * meter and the cue bus from timers. attach() starts the timers: the fast one drains the cue
 * queues and hands the Program input's buffers to the bus, the slower one measures Program's
 * sound, and the third has the engine check its device list. Device changes, set by a caller or
 * reported by the engine, meet in refreshStatuses(), which signals a status just when it differs
 * from the last. shutdown() ends the cue side while the metering goes on.
 */
#include "audiorouting/AudioRoutingManager.h"

#include "audio/AudioEngine.h"
#include "core/ConnectionToken.h"
#include "core/Log.h"
#include "mixer/MixerState.h"
#include "mixer/ProgramAudioLevel.h"
#include "mixer/ProgramAudioMembership.h"
#include "sources/RecordableAudioSource.h"

#include <algorithm>

namespace kalmo {

AudioRoutingManager::AudioRoutingManager(AudioEngine& engine, Scheduler& scheduler, QObject* parent)
    : QObject(parent), engine_(engine), scheduler_(scheduler), gains_(scheduler), bus_(engine) {
    bus_.setVolume(headphoneVolume_);
    connect(&engine_, &AudioEngine::devicesChanged, this, [this] { devicesChanged(); });
}

AudioRoutingManager::~AudioRoutingManager() {
    levelTimer_.cancel();
    headphoneTimer_.cancel();
    devicePoll_.cancel();
}

// ---- published ----------------------------------------------------------------------

void AudioRoutingManager::setSelectedOutputDevice(const std::optional<AudioDeviceInfo>& device) {
    // Choosing the same device again stops here, so observers are told of real changes only.
    if (device == selected_) return;
    selected_ = device;
    emit selectedOutputDeviceChanged(selected_);
    refreshStatuses();
}

std::shared_ptr<void> AudioRoutingManager::observeSelectedOutputDevice(OutputDeviceObserver observer) {
    // The observer is connected to later changes and is not called here with the current device.
    // The connection belongs to the returned token, so the caller has to keep it.
    return holdConnection(connect(this, &AudioRoutingManager::selectedOutputDeviceChanged, this,
                                  [observer = std::move(observer)](const std::optional<AudioDeviceInfo>& device) {
                                      observer(device);
                                  }));
}

void AudioRoutingManager::setAvailableOutputDevices(const QList<AudioDeviceInfo>& devices) {
    if (devices == available_) return;
    available_ = devices;
    emit availableOutputDevicesChanged(available_);
}

void AudioRoutingManager::setHeadphoneVolume(float volume) {
    if (volume == headphoneVolume_) return;
    headphoneVolume_ = volume;
    bus_.setVolume(volume);
    emit headphoneVolumeChanged(volume);
}

void AudioRoutingManager::setHeadphoneOutputDevice(const std::optional<AudioDeviceInfo>& device) {
    if (device == headphone_) return;
    headphone_ = device;
    // The bus moves at its next buffer; one that can no longer play there stops now.
    const std::optional<QString> target = cueTarget();
    if (bus_.isOpen() && (!target || *target != bus_.deviceUid())) bus_.close();
    emit headphoneOutputDeviceChanged(headphone_);
    refreshStatuses();
}

// ---- life ---------------------------------------------------------------------------

void AudioRoutingManager::attach(MixerState* mixer) {
    mixer_ = mixer;
    // The level timer stands for all three, which start together. It outlives shutdown(), so a
    // later attach() swaps the mixer state without starting the cue tick again.
    if (levelTimer_) return;
    // A tick that arrives after the manager is destroyed finds a null pointer and does nothing.
    QPointer<AudioRoutingManager> self(this);
    levelTimer_ = scheduler_.every(levelInterval, [self] {
        if (self) self->updateProgramLevel();
    });
    headphoneTimer_ = scheduler_.every(headphoneInterval, [self] {
        if (self) self->headphoneTick();
    });
    // Audio systems that change their lists without saying so are asked now and then.
    devicePoll_ = scheduler_.every(devicePollInterval, [self] {
        if (self) self->engine_.checkDevices();
    });
}

MixerState* AudioRoutingManager::mixer() const { return mixer_; }

void AudioRoutingManager::shutdown() {
    if (shutDown_) return;
    // Set before the rest, so that a cue tick called from here on returns at once and hands the
    // bus nothing.
    shutDown_ = true;
    gains_.clear();
    headphoneTimer_.cancel();
    devicePoll_.cancel();
    bus_.close();
}

// ---- devices ------------------------------------------------------------------------

std::optional<AudioDeviceInfo> AudioRoutingManager::defaultOutputDevice() const {
    return engine_.defaultOutputDevice();
}

QList<AudioDeviceInfo> AudioRoutingManager::enumerateOutputDevices() const { return engine_.outputDevices(); }

std::optional<QString> AudioRoutingManager::cueTarget() const {
    if (headphone_) {
        const auto listed = engine_.outputDevice(headphone_->uid);
        // There is no fallback for a chosen device that is gone: the cue falls silent instead of
        // moving to the default output, where an audience may hear it. mainTarget() does fall
        // back, to keep the main sound going.
        if (!listed) return std::nullopt;
        return listed->id;
    }
    const auto fallback = engine_.defaultOutputDevice();
    if (!fallback) return std::nullopt;
    return fallback->id;
}

std::optional<QString> AudioRoutingManager::mainTarget() const {
    // The chosen device is matched by its uid, and the id comes from the current list rather than
    // from the stored copy.
    if (selected_)
        if (const auto listed = engine_.outputDevice(selected_->uid)) return listed->id;
    const auto fallback = engine_.defaultOutputDevice();
    if (!fallback) return std::nullopt;
    return fallback->id;
}

bool AudioRoutingManager::headphoneMatchesMainOutput() const {
    const std::optional<QString> cue = cueTarget();
    // No cue target counts as a match, which keeps the cue silent. With no device chosen on either
    // side, both resolve to the default output and match too; a cue target without a main one does
    // not.
    if (!cue) return true;
    const std::optional<QString> main = mainTarget();
    return main && *main == *cue;
}

void AudioRoutingManager::refreshStatuses() {
    AudioOutputStatus main = AudioOutputStatus::ok;
    // A missing device is reported as vanished even if its stream also failed. Without a chosen
    // device the engine is asked about the empty uid, which stands for the default output here.
    if (selected_ && !engine_.outputDevice(selected_->uid))
        main = AudioOutputStatus::vanished;
    else if (engine_.outputFailed(selected_ ? selected_->uid : QString()))
        main = AudioOutputStatus::failed;
    AudioOutputStatus cue = AudioOutputStatus::ok;
    // The cue can fail only while its bus is open; a closed bus with a listed device, or with none
    // chosen, is ok.
    if (headphone_ && !engine_.outputDevice(headphone_->uid))
        cue = AudioOutputStatus::vanished;
    else if (bus_.isOpen() && engine_.outputFailed(bus_.deviceUid()))
        cue = AudioOutputStatus::failed;
    if (main != mainStatus_) {
        // Stored before the signal goes out, so a slot that reads the status gets the new one.
        mainStatus_ = main;
        logStatus(QStringLiteral("main output"), selected_, main);
        emit mainOutputStatusChanged(main);
    }
    if (cue != headphoneStatus_) {
        headphoneStatus_ = cue;
        logStatus(QStringLiteral("headphone/cue output"), headphone_, cue);
        emit headphoneOutputStatusChanged(cue);
    }
}

void AudioRoutingManager::logStatus(const QString& role, const std::optional<AudioDeviceInfo>& device,
                                    AudioOutputStatus status) {
    const QString name = device ? device->name : QStringLiteral("System Default");
    const QLoggingCategory& log = logCategory("AudioRoutingManager");
    switch (status) {
    // Both statuses start as ok and a line is logged only on a change, so ok here follows a
    // failure or a loss: hence "again".
    case AudioOutputStatus::ok: qCInfo(log).noquote() << QStringLiteral("[%1] %2 plays again").arg(name, role); break;
    case AudioOutputStatus::failed:
        qCWarning(log).noquote() << QStringLiteral("[%1] %2 failed; tried again when the device list changes").arg(name, role);
        break;
    case AudioOutputStatus::vanished:
        qCWarning(log).noquote() << QStringLiteral("[%1] %2 is gone; used again when it is back").arg(name, role);
        break;
    }
}

void AudioRoutingManager::devicesChanged() {
    // The engine has already opened again the streams of devices that came back.
    setAvailableOutputDevices(enumerateOutputDevices());
    // Closed before the statuses are refreshed, since they look at whether the bus is open.
    if (bus_.isOpen() && !cueTarget()) bus_.close();
    refreshStatuses();
}

// ---- ticks --------------------------------------------------------------------------

void AudioRoutingManager::updateProgramLevel() {
    ProgramAudioLevelMeter& meter = levelMeter_;
    if (!mixer_) {
        // Without a mixer state the meter is put straight to 0, and the device statuses are still
        // kept up to date.
        meter.setLevel(0.0f);
        refreshStatuses();
        return;
    }
    const MixerState& mixer = *mixer_;
    // One time serves all sources in this tick, so their buffers are judged fresh against the same
    // moment.
    const double now = scheduler_.now();
    const std::vector<QUuid> members = ProgramAudioMembership::contributors(mixer);
    std::vector<AudioBufferPtr> buffers;
    for (const InputRef& input : mixer.inputs()) {
        if (std::find(members.begin(), members.end(), input->id()) == members.end()) continue;
        const auto* source = dynamic_cast<const RecordableAudioSource*>(input->base().get());
        if (!source) continue;
        // With the default limit of 0.25 s, a buffer first seen at 10.0 s still counts at the
        // ticks at 10.1 and 10.2 but not at 10.3, so a stalled input drops out of the level.
        if (auto fresh = freshBuffers_.take(input->id(), source->latestAudioBuffer(), now))
            buffers.push_back(std::move(fresh));
    }
    for (const StandaloneAudioContributor& contributor : mixer.standaloneAudioContributors()) {
        if (!contributor.source) continue;
        if (auto fresh = freshBuffers_.take(contributor.id, contributor.source->latestAudioBuffer(), now))
            buffers.push_back(std::move(fresh));
    }
    // This has to follow both loops: it forgets each source that was not passed to take() in this
    // tick. An input that left Program thus starts anew when it returns.
    freshBuffers_.sweep();
    // The meter's present level goes into the next one, so the result depends on the ticks before
    // it.
    meter.setLevel(nextProgramMeterLevel(buffers, meter.level()));
    refreshStatuses();
}

void AudioRoutingManager::headphoneTick() {
    if (shutDown_) return;
    // Every input's cue queue is taken at every tick, so an input that comes to Program
    // brings no backlog; only the buffers of the input whose sound is Program's are heard
    // (handed over with the main output's during a T-bar move), each once, in order.
    // Mute and the exclusion from the main output do not apply to the cue bus.
    std::vector<AudioBufferPtr> program;
    if (mixer_) {
        const OptionalId programID = ProgramAudioMembership::programSoundInputID(*mixer_);
        for (const InputRef& input : mixer_->inputs()) {
            auto* source = dynamic_cast<RecordableAudioSource*>(input->base().get());
            if (!source) continue;
            std::vector<AudioBufferPtr> drained = source->drainAudioBuffers(AudioConsumer::cue);
            if (programID && input->id() == *programID) program = std::move(drained);
        }
        // The music player is never cued: what it queued for the cue bus is dropped.
        for (const StandaloneAudioContributor& contributor : mixer_->standaloneAudioContributors())
            if (contributor.source) contributor.source->drainAudioBuffers(AudioConsumer::cue);
    }
    // The devices are looked up only for a tick that brings something to play: most
    // ticks bring nothing, and each look-up asks the audio system for its device list.
    if (program.empty() || !(headphoneVolume_ > 0.0f)) return;
    const std::optional<QString> target = cueTarget();
    if (!target) {
        // With nowhere to play, the bus is closed and this tick's buffers are dropped; they are
        // not kept for the device's return.
        bus_.close();
        return;
    }
    // The inputs already play on the main output, so a cue on the same device would sound twice.
    // The drained buffers are dropped.
    if (headphoneMatchesMainOutput()) return;
    bus_.play(program, *target);
}

} // namespace kalmo
