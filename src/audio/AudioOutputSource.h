#pragma once

#include "audio/AudioConverter.h"
#include "audio/DriftSteeredConverter.h"
#include "core/AudioBuffer.h"

#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>
#include <mutex>

namespace kalmo {

// One feed into a device's mixed output stream. Any thread pushes blocks of any rate
// and channel count (they are converted to the stream's 48 kHz stereo); the stream
// pulls them and applies the gain, which moves to a new value in a short linear ramp
// so a change never clicks; a gain set while the source is not heard (before it first
// plays, or while it gathers again) applies at once. A source starts playing (again,
// after it ran dry or was cleared) only once startFrames are queued, so blocks pushed
// in real time play without gaps; playOut() lets a last, shorter remainder play. The
// source leaves the stream when its last holder lets it go. Thread-safe.
//
// A live source (a device or a network source, whose clock is not the output device's)
// is held to the output's clock: its queue's level, taken over its first second of play
// as the aim, is kept there by stretching its sound a little (DriftSteeredConverter,
// which takes the stream over from there without a break), so that a drift between the
// two clocks neither runs the queue dry (a gap while it gathers again) nor fills it
// (older sound dropped, and latency).
class AudioOutputSource {
public:
    static constexpr int rampFrames = 240;              // 5 ms at 48 kHz
    static constexpr int maxQueuedFrames = 2 * 48000;   // older audio is dropped
    static constexpr int startFrames = 2400;            // 50 ms
    // A live source's aim is the mean level over this many frames of play.
    static constexpr int aimFrames = 48000;

    enum class Timing { own, live };

    // `queueLimit`: the most frames kept queued (at least startFrames); what is older is
    // dropped, which bounds how late the source can play.
    explicit AudioOutputSource(QString deviceId, int queueLimit = maxQueuedFrames, Timing timing = Timing::own);
    ~AudioOutputSource();

    QString deviceId() const { return deviceId_; }
    int queueLimit() const { return queueLimit_; }

    void push(const AudioBufferPtr& block);
    void setGain(float gain);
    float gain() const { return targetGain_.load(); }
    // Drops every queued frame.
    void clear();
    // No more audio follows for now: what is queued plays even below startFrames.
    void playOut();
    int queuedFrames() const;
    // The stretch given to a live source's sound now (0 for one of its own timing).
    double correction() const;

    // The stream's side: adds up to `frames` queued frames x gain into the two sums.
    void mixInto(double* left, double* right, int frames);

private:
    const QString deviceId_;
    const int queueLimit_;
    std::atomic<float> targetGain_{1.0f};
    mutable std::mutex convertMutex_;
    AudioConverter converter_;
    std::unique_ptr<DriftSteeredConverter> steered_;
    // The stream's last frames (48 kHz stereo), for the steering to take it over.
    std::vector<float> lastLeft_, lastRight_;
    bool steering_ = false;             // convertMutex_
    std::atomic<bool> steerFromNow_{false};
    mutable std::mutex mutex_;
    std::deque<float> left_;
    std::deque<float> right_;
    float currentGain_ = 1.0f;
    float rampStep_ = 0.0f;
    int rampLeft_ = 0;
    float rampTarget_ = 1.0f;
    bool waiting_ = true;
    bool played_ = false;
    // The output's clock: frames rendered since the source was made.
    std::int64_t rendered_ = 0;
    // A live source's aim, and the levels summed towards it since its play began.
    std::optional<double> aim_;
    double levelSum_ = 0;
    std::int64_t levelCount_ = 0;
    std::int64_t playingSince_ = 0;
};

} // namespace kalmo
