#pragma once

#include "core/Frame.h"
#include "model/FrameRate.h"
#include "render/NetworkVideoSender.h"
#include "render/SendLoopClock.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kalmo {

// Sends the newest rendered frame of one network sender once per frame period on a
// thread of its own, re-sending the previous frame whenever no newer one has arrived,
// so receivers see a steady frame rate however slow rendering is. The pacing and the
// rate written into each frame follow the rate submitted with the newest frame.
class SendLoop {
public:
    enum class Kind { ndi, omt };

    // Starts the thread at once. The loop keeps `sender` alive until the thread ends.
    SendLoop(Kind kind, std::shared_ptr<NetworkVideoSender> sender, std::string label,
             SendLoopClock& clock = SendLoopClock::steady());
    // Stops the loop and waits for its thread (at most the send under way).
    ~SendLoop();
    SendLoop(const SendLoop&) = delete;
    SendLoop& operator=(const SendLoop&) = delete;

    // Hands over a newer frame; the previous one is released. Any thread.
    void submit(FramePtr frame, FrameRate rate);
    // Ends the thread after the send under way; a sleeping or waiting loop wakes at once.
    void stop();
    // Waits for the thread to end (after stop()).
    void join();

    bool isRunning() const;
    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    // Frames handed to the sender so far (re-sends included).
    std::uint64_t sentCount() const;

    static const char* threadLabel(Kind kind);
    // How long a loop without a first frame waits before looking again.
    static constexpr double firstFramePoll = 1.0 / 60.0;

private:
    struct Snapshot {
        FramePtr frame;
        FrameRate rate = FrameRate::p25;
        bool running = true;
        std::uint64_t generation = 0;
    };
    Snapshot snapshot() const;
    void run();

    const Kind kind_;
    const std::shared_ptr<NetworkVideoSender> sender_;
    const std::string label_;
    SendLoopClock& clock_;

    mutable std::mutex lock_;
    std::condition_variable cv_;
    FramePtr latestFrame_;
    FrameRate latestFrameRate_ = FrameRate::p25;
    bool isRunning_ = true;
    std::uint64_t latestGeneration_ = 0;
    std::uint64_t sent_ = 0;

    std::thread thread_;
};

} // namespace kalmo
