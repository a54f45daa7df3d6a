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
// out: a change of the input device list refreshes once. Main thread.
class AudioInputManager : public QObject {
    Q_OBJECT
public:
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
    bool refreshed_ = false;
    bool refreshPending_ = false;
};

} // namespace kalmo
