#pragma once

#include "audio/AudioConverter.h"
#include "core/AudioBuffer.h"

#include <QString>
#include <atomic>
#include <deque>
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
class AudioOutputSource {
public:
    static constexpr int rampFrames = 240;              // 5 ms at 48 kHz
    static constexpr int maxQueuedFrames = 2 * 48000;   // older audio is dropped
    static constexpr int startFrames = 2400;            // 50 ms

    // `queueLimit`: the most frames kept queued (at least startFrames); what is older is
    // dropped, which bounds how late the source can play.
    explicit AudioOutputSource(QString deviceId, int queueLimit = maxQueuedFrames);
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

    // The stream's side: adds up to `frames` queued frames x gain into the two sums.
    void mixInto(double* left, double* right, int frames);

private:
    const QString deviceId_;
    const int queueLimit_;
    std::atomic<float> targetGain_{1.0f};
    std::mutex convertMutex_;
    AudioConverter converter_;
    mutable std::mutex mutex_;
    std::deque<float> left_;
    std::deque<float> right_;
    float currentGain_ = 1.0f;
    float rampStep_ = 0.0f;
    int rampLeft_ = 0;
    float rampTarget_ = 1.0f;
    bool waiting_ = true;
    bool played_ = false;
};

} // namespace kalmo
