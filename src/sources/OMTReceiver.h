#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "platform/CaptureLoop.h"
#include "platform/ReceivedFrameConverter.h"
#include "platform/omt/Receiver.h"
#include "platform/omt/Types.h"

#include <functional>
#include <memory>
#include <string>

namespace kalmo {

// Receives one OMT source on a thread of its own, the same way as NDIReceiver: BGRA
// Frames and planar float AudioBuffers (planes one after another on the wire) handed
// to callbacks on the capture thread. Never restarted.
class OMTReceiver {
public:
    using FrameCallback = std::function<void(FramePtr)>;
    using AudioCallback = std::function<void(AudioBufferPtr)>;

    static constexpr const char* threadName = "OMTRecv.capture";
    static constexpr int receiveTimeoutMs = 1000;
    static constexpr omt::FrameTypes frameTypes = omt::FrameType::video | omt::FrameType::audio;

    // Connects to `address` and starts the capture thread; null, with no thread, when
    // the layer refuses the receiver.
    static std::unique_ptr<OMTReceiver> create(const std::string& address, FrameCallback onFrame,
                                               AudioCallback onAudioFrame);
    ~OMTReceiver();
    OMTReceiver(const OMTReceiver&) = delete;
    OMTReceiver& operator=(const OMTReceiver&) = delete;

    void requestStop();
    bool stop(std::chrono::milliseconds limit = CaptureLoop::defaultStopLimit);
    bool isRunning() const { return loop_.isRunning(); }
    // Pictures of the received size kept ready (ReceivedFrameConverter::reservePictures).
    void reservePictures(std::size_t count) { shared_->converter.reservePictures(count); }
    std::uint64_t captureTurnCount() const { return loop_.turnCount(); }

    // The layer's receiver, for tally and suggested quality. Valid while this object lives.
    omt::Receiver* recvInstance() const { return shared_->recv.get(); }

    static ReceivedVideo videoView(const omt::MediaFrame& frame);
    static ReceivedAudio audioView(const omt::MediaFrame& frame);

    struct Shared {
        std::unique_ptr<omt::Receiver> recv;
        ReceivedFrameConverter converter;
        FrameCallback onFrame;
        AudioCallback onAudioFrame;
    };

private:
    explicit OMTReceiver(std::shared_ptr<Shared> shared);
    static CaptureLoop::Turn captureOnce(Shared& shared);

    std::shared_ptr<Shared> shared_;
    CaptureLoop loop_;
};

} // namespace kalmo
