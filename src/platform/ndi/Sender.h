#pragma once

#include "platform/LoopbackNetwork.h"
#include "platform/LoopbackPayloadPool.h"
#include "platform/ndi/Types.h"

#include <memory>
#include <span>
#include <string>

namespace kalmo::ndi {

// Publishes one source. Video and audio may be sent from two threads at once. Every
// send has finished with the caller's memory when it returns. A frame with a size out
// of bounds or inconsistent fields is refused (false) and nothing of it is read.
class Sender {
public:
    // Null when the layer is not initialised, the name is empty or too long, or a
    // source of that name is already published from this process.
    static std::unique_ptr<Sender> create(const SenderSettings& settings);
    ~Sender();

    // A full frame, BGRA or BGRX.
    bool sendVideo(const VideoFrame& frame);
    bool sendAudio(const AudioFrame& frame);
    // A compressed frame (FourCC "H264"): the blocks, in order, make one packet that
    // starts with a CompressedPacketHeader. A block with no data ends the list.
    bool sendVideoScatter(const VideoFrame& frame, std::span<const ScatterBlock> blocks);
    // True when a receiver has connected since the last compressed key frame.
    bool isKeyframeRequired() const;

    // The tally that the connected receivers set, combined.
    Tally tally() const;
    int connectionCount() const;
    const std::string& fullName() const { return end_->name(); }

private:
    explicit Sender(std::shared_ptr<LoopbackNetwork::Sender> end) : end_(std::move(end)) {}
    std::shared_ptr<LoopbackNetwork::Sender> end_;
    LoopbackPayloadPool payloads_;
};

} // namespace kalmo::ndi
