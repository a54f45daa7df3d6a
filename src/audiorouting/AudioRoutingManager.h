#pragma once

#include "audiorouting/AudioGainRegister.h"
#include "audiorouting/AudioOutputStatus.h"
#include "audiorouting/FreshAudioBuffers.h"
#include "audiorouting/HeadphoneCueBus.h"
#include "audiorouting/ProgramAudioLevelMeter.h"
#include "core/AudioDeviceInfo.h"
#include "core/Scheduler.h"
#include "mixer/AudioRouter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <optional>

namespace kalmo {

class AudioEngine;
class MixerState;

// The application's one audio router. It publishes the main output device (the inputs
// play their own audio there; the mixer state points them at it) and the list of output
// devices the pickers offer; it writes the Program level into its meter every 0.1 s; it
// runs the headphone/cue bus, which plays the Program input's own audio on a device of
// its own every 0.02 s; and it keeps the per-input gain register that the takes update.
//
// It also watches the audio system: a chosen device that fails or is unplugged shows in
// its status (the audio settings sheet reads it), and is used again once the device list
// changes and lists it. Main thread; the gain register can be read from any thread.
class AudioRoutingManager : public QObject, public AudioRouter {
    Q_OBJECT
public:
    static constexpr double levelInterval = 0.1;
    static constexpr double headphoneInterval = 0.02;
    static constexpr double devicePollInterval = 1.0;
    static constexpr float initialHeadphoneVolume = 0.5f;

    AudioRoutingManager(AudioEngine& engine, Scheduler& scheduler, QObject* parent = nullptr);
    ~AudioRoutingManager() override;

    // ---- published -------------------------------------------------------------------
    // Absent: the system default output device.
    std::optional<AudioDeviceInfo> selectedOutputDevice() const override { return selected_; }
    void setSelectedOutputDevice(const std::optional<AudioDeviceInfo>& device);
    std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver observer) override;
    // What the device pickers list; whoever refreshes it assigns enumerateOutputDevices().
    const QList<AudioDeviceInfo>& availableOutputDevices() const { return available_; }
    void setAvailableOutputDevices(const QList<AudioDeviceInfo>& devices);
    // The cue volume, 0...1 (0.5 at start); at 0 the cue bus takes no audio.
    float headphoneVolume() const { return headphoneVolume_; }
    void setHeadphoneVolume(float volume);
    // Absent: the system default output device.
    std::optional<AudioDeviceInfo> headphoneOutputDevice() const { return headphone_; }
    void setHeadphoneOutputDevice(const std::optional<AudioDeviceInfo>& device);
    ProgramAudioLevelMeter& programAudioLevelMeter() { return levelMeter_; }
    AudioOutputStatus mainOutputStatus() const { return mainStatus_; }
    AudioOutputStatus headphoneOutputStatus() const { return headphoneStatus_; }

    // ---- life ----------------------------------------------------------------------------
    // Keeps the mixer state (every call); the first call starts the level tick, the cue
    // tick and the watch on the device list.
    void attach(MixerState* mixer);
    MixerState* mixer() const;
    // Stops every fade and drops the register, stops the cue tick and closes the cue bus.
    // The level tick runs on. Called once, when the application quits.
    void shutdown();
    bool isShutDown() const { return shutDown_; }

    // ---- devices -------------------------------------------------------------------------
    // The system's default output device, or none.
    std::optional<AudioDeviceInfo> defaultOutputDevice() const;
    // Every output device, in the audio system's order.
    QList<AudioDeviceInfo> enumerateOutputDevices() const;

    // ---- gain register (AudioRouter) -------------------------------------------------------
    void ensureGainNode(const QUuid& inputID) override { gains_.ensure(inputID); }
    void removeGainNode(const QUuid& inputID) override { gains_.remove(inputID); }
    void fadeOut(const QUuid& inputID, double duration) override { gains_.fadeOut(inputID, duration); }
    void setMuted(bool muted, const QUuid& inputID) override { gains_.setMuted(muted, inputID); }
    const AudioGainRegister& gainRegister() const { return gains_; }

    // ---- the ticks (run by the timers; tests call them directly) -----------------------------
    void updateProgramLevel();
    void headphoneTick();
    // Whether the cue bus would play where the main output plays (or nowhere): then it
    // stays silent.
    bool headphoneMatchesMainOutput() const;
    HeadphoneCueBus& headphoneBus() { return bus_; }

signals:
    void selectedOutputDeviceChanged(const std::optional<kalmo::AudioDeviceInfo>& device);
    void availableOutputDevicesChanged(const QList<kalmo::AudioDeviceInfo>& devices);
    void headphoneVolumeChanged(float volume);
    void headphoneOutputDeviceChanged(const std::optional<kalmo::AudioDeviceInfo>& device);
    void mainOutputStatusChanged(kalmo::AudioOutputStatus status);
    void headphoneOutputStatusChanged(kalmo::AudioOutputStatus status);

private:
    // The backend id the cue bus plays on now: the chosen device while it is listed (none
    // while it is gone), else the default output (none without one).
    std::optional<QString> cueTarget() const;
    // The backend id the main output plays on now: the chosen device while it is listed,
    // else the default output (none without one).
    std::optional<QString> mainTarget() const;
    void refreshStatuses();
    // One line per change of a device's status.
    static void logStatus(const QString& role, const std::optional<AudioDeviceInfo>& device, AudioOutputStatus status);
    void devicesChanged();

    AudioEngine& engine_;
    Scheduler& scheduler_;
    QPointer<MixerState> mixer_;
    std::optional<AudioDeviceInfo> selected_;
    QList<AudioDeviceInfo> available_;
    float headphoneVolume_ = initialHeadphoneVolume;
    std::optional<AudioDeviceInfo> headphone_;
    ProgramAudioLevelMeter levelMeter_;
    AudioOutputStatus mainStatus_ = AudioOutputStatus::ok;
    AudioOutputStatus headphoneStatus_ = AudioOutputStatus::ok;
    AudioGainRegister gains_;
    HeadphoneCueBus bus_;
    FreshAudioBuffers freshBuffers_;
    TimerHandle levelTimer_;
    TimerHandle headphoneTimer_;
    TimerHandle devicePoll_;
    bool shutDown_ = false;
};

} // namespace kalmo
