#pragma once

#include "core/AudioDeviceInfo.h"
#include "core/Scheduler.h"
#include "sources/AudioDeviceInput.h"

#include <QList>
#include <QObject>
#include <memory>
#include <vector>

namespace kalmo {

class AudioEngine;

using AudioDeviceInputList = std::vector<std::shared_ptr<AudioDeviceInput>>;

// Finds the audio capture devices and offers one input per device, in the order the
// audio system lists them. Every refresh makes new inputs (an input already in the show
// keeps its own object). After the first refresh it follows devices plugged in and
// out: a change of the input device list refreshes once. As the audio system does not
// announce every change, it also has the engine look at its device lists once a second
// (which also lets inputs in the show notice that their device went). Main thread.
class AudioInputManager : public QObject {
    Q_OBJECT
public:
    static constexpr double devicePollInterval = 1.0;

    AudioInputManager(AudioEngine& engine, Scheduler& scheduler, QObject* parent = nullptr);
    ~AudioInputManager() override;

    // Empty until the first refresh.
    const AudioDeviceInputList& devices() const { return devices_; }
    void refreshDevices();

signals:
    void devicesChanged(const kalmo::AudioDeviceInputList& devices);

private:
    void engineDevicesChanged();

    AudioEngine& engine_;
    Scheduler& scheduler_;
    AudioDeviceInputList devices_;
    QList<AudioDeviceInfo> listed_;
    TimerHandle poll_;
    bool refreshed_ = false;
    bool refreshPending_ = false;
};

} // namespace kalmo
