#pragma once

#include "audio/AudioBackend.h"
#include "audio/AudioOutputSource.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kalmo {

// The one mixed output stream of a device: every source's frames x gain are summed,
// then the sum is clamped once to [-1, 1], so the result never depends on the order of
// the sources. Sources are held weakly.
class AudioMixStream {
public:
    explicit AudioMixStream(QString deviceId);
    ~AudioMixStream();

    QString deviceId() const { return deviceId_; }
    void add(const std::shared_ptr<AudioOutputSource>& source);
    // Sources still alive.
    std::size_t sourceCount() const;

    // Renders `frames` interleaved stereo frames (the backend's render callback).
    void render(float* interleaved, int frames);
    void setBackendStream(std::unique_ptr<AudioOutputStream> stream);
    bool hasBackendStream() const { return stream_ != nullptr; }
    // A backend stream is open and has not failed.
    bool isPlaying() const { return stream_ && !stream_->hasFailed(); }

private:
    const QString deviceId_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<AudioOutputSource>> sources_;
    std::vector<double> left_;
    std::vector<double> right_;
    std::unique_ptr<AudioOutputStream> stream_;
};

} // namespace kalmo
