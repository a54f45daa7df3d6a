#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "platform/CaptureLoop.h"
#include "platform/ReceivedFrameConverter.h"
#include "platform/ndi/Receiver.h"
#include "platform/ndi/Types.h"

#include <functional>
#include <memory>
#include <string>

namespace kalmo {

// Receives one NDI source on a thread of its own: every video frame becomes a BGRA
// Frame, every audio frame a planar float AudioBuffer at the source's own rate and
// channel count, each handed to a callback on the capture thread (the callbacks move
// their work to the main thread themselves). A receiver runs from creation until it is
// stopped or destroyed; it is never restarted.
class NDIReceiver {
public:
    using FrameCallback = std::function<void(FramePtr)>;
    using AudioCallback = std::function<void(AudioBufferPtr)>;

    // The capture thread's name (the kernel keeps 15 bytes).
    static constexpr const char* threadName = "NDIRecv.capture";
    // Longest wait of one capture call.
    static constexpr std::uint32_t captureTimeoutMs = 1000;

    // Connects to `sourceName` (the source's full name) and starts the capture thread.
    // Null, with no thread, when the layer refuses the receiver.
    static std::unique_ptr<NDIReceiver> create(const std::string& sourceName, ndi::Bandwidth bandwidth,
                                               FrameCallback onFrame, AudioCallback onAudioFrame);
    // Stops with the default limit.
    ~NDIReceiver();
    NDIReceiver(const NDIReceiver&) = delete;
    NDIReceiver& operator=(const NDIReceiver&) = delete;

    // Asks the thread to end after its current capture; returns at once.
    void requestStop();
    // Asks the thread to end, cuts the waiting capture short and joins the thread within
    // `limit`. False when the thread was still busy (in a callback) at the limit; it
    // then ends by itself. Frames handed on before the stop still reach the callbacks.
    bool stop(std::chrono::milliseconds limit = CaptureLoop::defaultStopLimit);
    bool isRunning() const { return loop_.isRunning(); }
    // Pictures of the received size kept ready (ReceivedFrameConverter::reservePictures).
    void reservePictures(std::size_t count) { shared_->converter.reservePictures(count); }
    std::uint64_t captureTurnCount() const { return loop_.turnCount(); }

    // The layer's receiver, for tally. Valid while this object lives.
    ndi::Receiver* recvInstance() const { return shared_->recv.get(); }

    // The conversions of one captured frame.
    static ReceivedVideo view(const ndi::VideoFrame& frame);
    static ReceivedAudio view(const ndi::AudioFrame& frame);

    struct Shared {
        std::unique_ptr<ndi::Receiver> recv;
        ReceivedFrameConverter converter;
        FrameCallback onFrame;
        AudioCallback onAudioFrame;
    };

private:
    explicit NDIReceiver(std::shared_ptr<Shared> shared);
    static CaptureLoop::Turn captureOnce(Shared& shared);

    std::shared_ptr<Shared> shared_;
    CaptureLoop loop_;
};

} // namespace kalmo
