#pragma once

// Stand-ins for the network-output tests: a virtual clock for send loops, a recording
// video sender, solid frames and a raw loopback receiver.

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "platform/LoopbackNetwork.h"
#include "platform/ndi/Library.h"
#include "render/NetworkVideoSender.h"
#include "render/SendLoopClock.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kalmo::test {

// Virtual time for a send loop, standing still until go(): every wait jumps to its deadline, running the scripted
// events that fall due on the way (on the loop's thread), and returns early when an
// event makes the loop's wake condition hold. Past `limit` seconds it runs `atLimit`
// once, so a test that forgets to stop its loop still ends.
class VirtualSendLoopClock final : public SendLoopClock {
public:
    double now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::int64_t wallClock100ns() const override { return std::llround(now() * 1e7); }

    void waitUntil(double deadline, std::unique_lock<std::mutex>& lock, std::condition_variable&,
                   const std::function<bool()>& wake) override {
        if (wake()) return;
        lock.unlock();
        {
            // Time stands still until the test has set everything up.
            std::unique_lock guard(mutex_);
            goCv_.wait(guard, [this] { return go_; });
        }
        for (;;) {
            std::function<void()> event;
            {
                std::lock_guard guard(mutex_);
                if (!limitRun_ && now_ >= limit && atLimit) {
                    limitRun_ = true;
                    event = atLimit;
                } else if (!events_.empty() && events_.begin()->first <= deadline) {
                    now_ = std::max(now_, events_.begin()->first);
                    event = std::move(events_.begin()->second);
                    events_.erase(events_.begin());
                } else {
                    now_ = std::max(now_, deadline);
                }
            }
            if (!event) break;
            event();
            lock.lock();
            const bool woken = wake();
            lock.unlock();
            if (woken) break;
        }
        lock.lock();
    }

    // Runs `fn` at virtual time `t`.
    void at(double t, std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        events_.emplace(t, std::move(fn));
    }

    // Lets time run; until then every wait holds. Set `atLimit` and the events first.
    void go() {
        {
            std::lock_guard lock(mutex_);
            go_ = true;
        }
        goCv_.notify_all();
    }

    double limit = 60.0;
    std::function<void()> atLimit;

private:
    mutable std::mutex mutex_;
    double now_ = 0.0;
    std::multimap<double, std::function<void()>> events_;
    bool limitRun_ = false;
    bool go_ = false;
    std::condition_variable goCv_;
};

// Remembers every frame and sound block it is asked to send, with the virtual time.
class RecordingVideoSender final : public NetworkVideoSender {
public:
    struct Sent {
        const Frame* frame;
        FrameRate rate;
        double time;
        std::int64_t timestamp;
    };
    struct SentAudio {
        const AudioBuffer* audio;
        double time;
        // Frames sent before it.
        std::size_t afterFrames;
    };
    explicit RecordingVideoSender(const SendLoopClock& clock) : clock_(clock) {}
    void sendVideo(const Frame& frame, FrameRate rate, std::int64_t timestamp) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({&frame, rate, clock_.now(), timestamp});
    }
    void sendAudio(const AudioBufferPtr& audio, std::int64_t) override {
        std::lock_guard lock(mutex_);
        audio_.push_back({audio.get(), clock_.now(), sent_.size()});
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<SentAudio> sentAudio() const {
        std::lock_guard lock(mutex_);
        return audio_;
    }

private:
    const SendLoopClock& clock_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<SentAudio> audio_;
};

// A BGRA frame filled with one colour (bytes B, G, R, A).
inline FramePtr solidFrame(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                           std::uint8_t a = 255) {
    auto frame = Frame::create(PixelFormat::BGRA, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->data() + static_cast<std::ptrdiff_t>(y) * frame->stride();
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = a;
        }
    }
    return frame;
}

// An audio buffer whose channel c holds `value(c, i)` at frame i.
inline std::shared_ptr<AudioBuffer> audioBuffer(double rate, int channels, int frames,
                                                const std::function<float(int, int)>& value) {
    auto buffer = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) buffer->channel(c)[i] = value(c, i);
    return buffer;
}

// Keeps the NDI layer started for one test.
struct NdiStarted {
    NdiStarted() { ndi::initialize(); }
    ~NdiStarted() { ndi::destroy(); }
};

// Pops packets of one kind from a raw loopback receiver, waiting at most `limit` each.
inline bool popPacket(LoopbackNetwork::Receiver& receiver, LoopbackPacket::Kind kind, LoopbackPacket& out,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (receiver.pop(out, std::chrono::milliseconds(50)) != LoopbackNetwork::PopResult::packet) continue;
        if (out.kind == kind) return true;
    }
    return false;
}

} // namespace kalmo::test
