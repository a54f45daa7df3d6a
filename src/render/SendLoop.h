#pragma once

#include "core/Frame.h"
#include "model/FrameRate.h"
#include "render/NetworkVideoSender.h"
#include "render/SendLoopClock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kalmo {

// Sends the newest rendered frame of one network sender once per frame period on a
// thread of its own, re-sending the previous frame whenever no newer one has arrived,
// so receivers see a steady frame rate however slow rendering is. The pacing and the
// rate written into each frame follow the rate submitted with the newest frame.
//
// The sound goes through the loop too, held back from the moment it was heard by as long
// as a picture takes from the moment its sources showed it to its send (half a period on
// average until the tick that composes it, a render, and up to a period's wait for the
// beat), so a receiver that plays and shows what arrives as it arrives gets the two
// together.
// That time is smoothed over many pictures: the sound flows evenly, one block a tick,
// and one slow render neither holds it up nor sends it in a burst.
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

    // Picture number `picture` (numbers rise from 1) was composed `ago` seconds before
    // now (0: it is being composed now). Called at the tick, before its render; its send
    // is timed from its composition.
    void composing(std::uint64_t picture, double ago = 0.0);
    // Hands over a newer frame, picture number `picture` (0 for one not announced with
    // composing()); the previous frame is released. A null frame says that the picture
    // came to nothing. Any thread.
    void submit(FramePtr frame, FrameRate rate, std::uint64_t picture = 0);
    // The output has nothing to show (its bus has no picture): the loop goes on
    // re-sending its last picture at the frame rate, and those periods are not counted
    // as re-sends, until a picture numbered above `lastPicture` is announced or handed
    // over. A render of an earlier picture that comes meanwhile is sent as the last one.
    // The sound goes on. Any thread.
    void nothingToShow(std::uint64_t lastPicture);
    // A block of sound whose first sample was heard `heardAgo` seconds before now (0 up
    // to audioHoldLimit), sent pictureDelay() after that moment, and half a period more
    // beside pictures, in the order given. A sender stuck in a send lets the oldest sound
    // go beyond maxHeldAudioSeconds held, so nothing piles up. Any thread.
    void submitAudio(AudioBufferPtr audio, double heardAgo = 0.0);
    // How long pictures take from composition to send, smoothed from 0 up, so the slow
    // first renders weigh little.
    double pictureDelay() const;
    // Ends the thread after the send under way; a sleeping or waiting loop wakes at once.
    void stop();
    // Waits for the thread to end (after stop()).
    void join();

    bool isRunning() const;
    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    // Frames handed to the sender so far (re-sends included), and the re-sends counted
    // as losses: the periods the output got no new picture for while it had one to show.
    std::uint64_t sentCount() const;
    std::uint64_t resentCount() const;
    // Sound blocks handed over and not sent yet, and those let go unsent.
    std::size_t heldAudioCount() const;
    std::uint64_t droppedAudioCount() const;

    static const char* threadLabel(Kind kind);
    // How long a loop without a first frame waits before looking again.
    static constexpr double firstFramePoll = 1.0 / 60.0;
    // The longest the sound is held back, in seconds.
    static constexpr double audioHoldLimit = 0.5;
    // The most sound waiting to be sent, in seconds, while a send is stuck.
    static constexpr double maxHeldAudioSeconds = 1.0;
    // The weight of each picture's time in the smoothed delay. A picture counts as no
    // more than a frame period slower than the delay so far, so one stuck render moves
    // the sound by a few milliseconds, not by its own lateness.
    static constexpr double pictureDelaySmoothing = 0.1;
    // The beat moves away from the pictures' arrivals at most this often (seconds).
    static constexpr double beatMoveInterval = 1.0;

private:
    struct Snapshot {
        FramePtr frame;
        FrameRate rate = FrameRate::p25;
        bool running = true;
        std::uint64_t generation = 0;
        std::uint64_t picture = 0;
    };
    struct HeldAudio {
        AudioBufferPtr audio;
        double heard = 0.0;  // clock time of its first sample
    };
    Snapshot snapshot() const;
    void run();
    // Waits until `deadline`, until stopped or until `ready()` holds (lock held), sending
    // the sound that falls due meanwhile. False when stopped.
    bool waitSendingAudio(double deadline, const std::function<bool()>& ready);
    // Lock held: whether the oldest held block is due; the time it falls due.
    bool audioDue() const;
    double audioDueAt() const;
    // Lock held: picture `picture` was sent at `now`, at the rate with frame period `period`.
    void pictureSent(std::uint64_t picture, double now, double period);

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
    std::uint64_t latestPicture_ = 0;
    // Pictures up to this number are older than "nothing to show"; while it holds, the
    // re-sends of the last picture are not losses.
    std::uint64_t clearedThrough_ = 0;
    bool nothingToShow_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t resent_ = 0;
    // Pictures announced and not sent yet, with the time each was composed, oldest first.
    std::deque<std::pair<std::uint64_t, double>> composing_;
    double pictureDelay_ = 0.0;
    // How much later again the sound goes beside pictures composed on the beat: they
    // show their sources as they stood about half a period earlier.
    double beatDelay_ = 0.0;
    static constexpr double beatDelaySmoothing = 0.02;
    std::deque<HeldAudio> audio_;
    double heldAudioSeconds_ = 0.0;
    std::uint64_t droppedAudio_ = 0;

    std::thread thread_;
};

} // namespace kalmo
