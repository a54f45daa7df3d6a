/*
 * Mixes the live sources of one output device into interleaved stereo whenever the backend asks
 * for frames. The mutex guards the source list, which add() extends and render() prunes from
 * different threads. The backend handle lies outside that lock.
 */
#include "audio/AudioMixStream.h"

#include <algorithm>

namespace kalmo {

AudioMixStream::AudioMixStream(QString deviceId) : deviceId_(std::move(deviceId)) {}

AudioMixStream::~AudioMixStream() {
    // Close the backend stream first: its thread must stop calling render().
    stream_.reset();
}

void AudioMixStream::add(const std::shared_ptr<AudioOutputSource>& source) {
    std::lock_guard lock(mutex_);
    sources_.push_back(source);
}

std::size_t AudioMixStream::sourceCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        sources_.begin(), sources_.end(), [](const auto& s) { return !s.expired(); }));
}

// Replacing the handle destroys the old one. mutex_ is not held here: a handle that waits for its
// thread to finish would deadlock with a render() waiting for the lock.
void AudioMixStream::setBackendStream(std::unique_ptr<AudioOutputStream> stream) {
    stream_ = std::move(stream);
}

void AudioMixStream::render(float* interleaved, int frames) {
    if (frames <= 0) return;
    // Declared outside the locked block, so a source whose last owner lets go meanwhile is
    // destroyed after the mutex is released.
    std::vector<std::shared_ptr<AudioOutputSource>> live;
    {
        std::lock_guard lock(mutex_);
        sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                      [](const auto& s) { return s.expired(); }),
                       sources_.end());
        live.reserve(sources_.size());
        for (const auto& s : sources_)
            if (auto p = s.lock()) live.push_back(std::move(p));
        left_.assign(static_cast<std::size_t>(frames), 0.0);
        right_.assign(static_cast<std::size_t>(frames), 0.0);
        // Summing in double keeps the few float contributions exact, so the sum is the
        // same in every order.
        for (const auto& source : live) source->mixInto(left_.data(), right_.data(), frames);
        // Clamping waits for the full sum: 0.75 + 0.5 - 0.5 gives 0.75, where clamping after each
        // addition would give 0.5.
        for (int i = 0; i < frames; ++i) {
            interleaved[2 * i] =
                static_cast<float>(std::clamp(left_[static_cast<std::size_t>(i)], -1.0, 1.0));
            interleaved[2 * i + 1] =
                static_cast<float>(std::clamp(right_[static_cast<std::size_t>(i)], -1.0, 1.0));
        }
    }
}

} // namespace kalmo
