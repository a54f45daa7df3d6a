/*
 * Keeps a list of inputs matched to the engine's input devices. The first refresh starts a timer
 * that has the engine check its devices; from then on, a change signal that brings a different
 * input list leads, through a posted task, to another refresh.
 */
#include "sources/AudioInputManager.h"

#include "audio/AudioEngine.h"

#include <QPointer>

namespace kalmo {

AudioInputManager::AudioInputManager(AudioEngine& engine, Scheduler& scheduler, QObject* parent)
    : QObject(parent), engine_(engine), scheduler_(scheduler) {
    connect(&engine_, &AudioEngine::devicesChanged, this, [this]() { engineDevicesChanged(); });
}

AudioInputManager::~AudioInputManager() { poll_.cancel(); }

void AudioInputManager::refreshDevices() {
    // Only the first refresh starts the poll, so later ones do not stack up timers.
    if (!refreshed_)
        poll_ = scheduler_.every(devicePollInterval, [self = QPointer<AudioInputManager>(this)]() {
            if (self) self->engine_.checkDevices();
        });
    refreshed_ = true;
    listed_ = engine_.inputDevices();
    AudioDeviceInputList fresh;
    for (const auto& device : listed_)
        fresh.push_back(std::make_shared<AudioDeviceInput>(device, engine_, scheduler_));
    devices_ = std::move(fresh);
    emit devicesChanged(devices_);
}

void AudioInputManager::engineDevicesChanged() {
    // Output devices and default devices change too; only a new input list means new
    // inputs. A burst of changes makes one refresh.
    if (!refreshed_ || refreshPending_ || engine_.inputDevices() == listed_) return;
    refreshPending_ = true;
    scheduler_.post([self = QPointer<AudioInputManager>(this)]() {
        if (!self) return;
        // Cleared before the refresh, so a change signalled while it runs can queue another one.
        self->refreshPending_ = false;
        self->refreshDevices();
    });
}

} // namespace kalmo
