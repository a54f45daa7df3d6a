/*
 * Adapts one receiving end of the loopback network to frames that point into the packet they came
 * from. create() checks the request and opens the end; receive() takes packets from it until one
 * has a wanted type, keeps that packet in current_ and returns frame_, which describes it. Tally,
 * quality and interrupts go straight to the end and touch neither current_ nor frame_.
 */
#include "platform/omt/Receiver.h"

#include "platform/omt/Discovery.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kalmo::omt {

std::unique_ptr<Receiver> Receiver::create(const std::string& address, FrameTypes frameTypes,
                                           PreferredVideoFormat format, ReceiveFlags flags) {
    const bool video = contains(frameTypes, FrameType::video);
    const bool audio = contains(frameTypes, FrameType::audio);
    // Either video or audio is enough; a set of metadata alone (1) contains neither bit and gives
    // null.
    if ((!video && !audio) || format != PreferredVideoFormat::bgra || flags != ReceiveFlags::none)
        return nullptr;
    auto end = network().openReceiver(address, video, audio);
    if (!end) return nullptr;
    return std::unique_ptr<Receiver>(new Receiver(std::move(end)));
}

Receiver::~Receiver() = default;

const MediaFrame* Receiver::receive(FrameTypes frameTypes, int timeoutMs) {
    using namespace std::chrono;
    // The previous frame is no longer valid.
    current_ = {};
    frame_ = {};
    // The deadline is fixed once, so skipped packets do not lengthen the wait: if one arrives 30
    // ms into a 100 ms timeout, the next pop waits at most 70 ms. A negative timeout counts as 0.
    const auto deadline = steady_clock::now() + milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        LoopbackPacket packet;
        if (end_->pop(packet, std::max(left, milliseconds(0))) != LoopbackNetwork::PopResult::packet)
            return nullptr;
        const bool video = packet.kind == LoopbackPacket::Kind::video;
        // A packet of another type is dropped here, not kept for a later call that asks for it.
        if (!contains(frameTypes, video ? FrameType::video : FrameType::audio)) continue;
        // Payloads are bounded at the sender far below the int range.
        const auto length = static_cast<int>(
            std::min<std::size_t>(packet.payloadSize(), std::numeric_limits<int>::max()));
        MediaFrame f;
        f.type = video ? FrameType::video : FrameType::audio;
        f.timestamp = packet.timestamp;
        f.codec = packet.fourCC;
        if (video) {
            f.width = packet.width;
            f.height = packet.height;
            f.stride = packet.lineStride;
            f.frameRateN = packet.frameRateN;
            f.frameRateD = packet.frameRateD;
            f.aspectRatio = packet.aspectRatio;
        } else {
            f.sampleRate = packet.sampleRate;
            f.channels = packet.channelCount;
            f.samplesPerChannel = packet.samplesPerChannel;
        }
        f.data = packet.payloadData();
        f.dataLength = length;
        // f.data was taken before this move, so it relies on the payload bytes keeping their
        // address when the packet moves.
        current_ = std::move(packet);
        frame_ = f;
        return &frame_;
    }
}

void Receiver::setTally(const Tally& tally) {
    // The end takes program first, while Tally declares preview first.
    end_->setTally({tally.program != 0, tally.preview != 0});
}

void Receiver::setSuggestedQuality(Quality quality) {
    end_->setQuality(static_cast<std::uint32_t>(quality));
}

void Receiver::interrupt() { end_->interrupt(); }

} // namespace kalmo::omt
