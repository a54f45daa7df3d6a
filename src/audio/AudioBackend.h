#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioDeviceInfo.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace kalmo {

// An open output stream of a backend; closing happens when the handle is destroyed.
class AudioOutputStream {
public:
    virtual ~AudioOutputStream() = default;
    // The backend id of the device the stream plays on.
    virtual QString deviceId() const = 0;
    // True once the stream stopped playing for good: the device could not be started,
    // went away or the audio server failed. Safe from any thread.
    virtual bool hasFailed() const { return false; }
};

// An open capture stream of a backend; capturing stops when the handle is destroyed,
// and no callback of the stream runs after that.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    // The backend id of the device the stream captures.
    virtual QString deviceId() const = 0;
};

// What the audio engine needs of an audio system: the device lists, the default
// devices, change notification and output streams that pull 48 kHz stereo audio.
class AudioBackend {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;
    // Fills `frames` frames of interleaved stereo float samples. Called on the backend's
    // own thread.
    using RenderFn = std::function<void(float* interleaved, int frames)>;

    // A captured block: float planar at the device's own rate, one plane for every
    // channel the device has. Called on the backend's capture thread.
    using CaptureFn = std::function<void(const AudioBufferPtr& block)>;
    // The stream stopped delivering for good (the device is busy, gone or failed); the
    // reason is a short text for the log. Called at most once, on any thread.
    using CaptureFailedFn = std::function<void(const QString& reason)>;

    virtual ~AudioBackend() = default;

    virtual QString name() const = 0;
    virtual QList<AudioDeviceInfo> outputDevices() const = 0;
    virtual QList<AudioDeviceInfo> inputDevices() const = 0;
    // Backend ids of the system's default devices; empty when there is none.
    virtual QString defaultOutputId() const = 0;
    virtual QString defaultInputId() const = 0;
    // Opens an output stream on `deviceId` (empty: the default output) that pulls its
    // audio from `render`. Null when the device cannot be opened.
    virtual std::unique_ptr<AudioOutputStream> openOutput(const QString& deviceId,
                                                          RenderFn render) = 0;
    // Opens a capture stream on the input device `deviceId`. Null when the backend does
    // not list that device; a listed device that cannot be started reports through
    // `failed`. A backend that captures nothing keeps this default.
    virtual std::unique_ptr<AudioInputStream> openInput(const QString& /*deviceId*/,
                                                        CaptureFn /*captured*/,
                                                        CaptureFailedFn /*failed*/) {
        return nullptr;
    }
    // Called on the main thread after either device list changed.
    void setDevicesChangedHandler(std::function<void()> handler) {
        devicesChanged_ = std::move(handler);
    }

protected:
    void notifyDevicesChanged() {
        if (devicesChanged_) devicesChanged_();
    }

private:
    std::function<void()> devicesChanged_;
};

} // namespace kalmo
