/*
 * Turns the packets of one loopback connection into video and audio frames. create() checks the
 * settings and opens the connection; capture() then pops packets until one gives a wanted frame or
 * the wait ends, decoding H.264 on the way. A filled frame shares ownership of its payload, so its
 * data pointer holds until freeVideo() or freeAudio() resets it.
 */
#include "platform/ndi/Receiver.h"

#include "platform/ndi/Library.h"

#include <chrono>

namespace kalmo::ndi {

namespace {
// An integer cast to the enum may match no case: 50, for example, falls out of the switch and is
// refused.
bool knownBandwidth(Bandwidth b) {
    switch (b) {
    case Bandwidth::metadataOnly:
    case Bandwidth::lowest:
    case Bandwidth::audioOnly:
    case Bandwidth::highest: return true;
    }
    return false;
}
} // namespace

std::unique_ptr<Receiver> Receiver::create(const ReceiverSettings& settings) {
    if (!isInitialized() || !knownBandwidth(settings.bandwidth) ||
        settings.colorFormat != ColorFormat::bgrxBgra)
        return nullptr;
    // Lowest and highest open both kinds, audioOnly opens audio alone, and metadataOnly opens
    // neither.
    const bool video = settings.bandwidth == Bandwidth::lowest || settings.bandwidth == Bandwidth::highest;
    const bool audio = settings.bandwidth != Bandwidth::metadataOnly;
    auto end = network().openReceiver(settings.sourceName, video, audio);
    if (!end) return nullptr;
    return std::unique_ptr<Receiver>(new Receiver(settings, std::move(end)));
}

Receiver::Receiver(ReceiverSettings settings, std::shared_ptr<LoopbackNetwork::Receiver> end)
    : settings_(std::move(settings)), end_(std::move(end)) {}

Receiver::~Receiver() = default;

FrameType Receiver::capture(VideoFrame* video, AudioFrame* audio, std::uint32_t timeoutMs) {
    using namespace std::chrono;
    // One deadline covers the whole call, so discarded packets don't lengthen it: with 100 ms
    // asked and an unwanted packet after 30, the next pop waits at most 70.
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        LoopbackPacket packet;
        // Past the deadline the time left is negative; it is raised to 0 so that the pop never
        // gets a negative wait.
        switch (end_->pop(packet, std::max(left, milliseconds(0)))) {
        case LoopbackNetwork::PopResult::timedOut:
        case LoopbackNetwork::PopResult::interrupted: return FrameType::none;
        case LoopbackNetwork::PopResult::offline: return FrameType::error;
        case LoopbackNetwork::PopResult::packet: break;
        }
        if (packet.kind == LoopbackPacket::Kind::video) {
            if (!video) continue;
            if (packet.fourCC == fourCCH264) {
                // A receiver that asked for pixels gets the decoded picture.
                if (!decoder_) decoder_ = std::make_unique<CompressedVideoDecoder>();
                // The decoder is kept between calls because an H.264 picture can build on earlier
                // ones. A packet that yields no picture is skipped, and the wait goes on under the
                // same deadline.
                auto picture = decoder_->decode(packet.payloadData(), packet.payloadSize());
                if (!picture) continue;
                // Format, size, stride and payload change together, since the frame below takes
                // all its fields from the packet and must describe the decoded pixels.
                packet.fourCC = fourCCBGRA;
                packet.width = picture->width;
                packet.height = picture->height;
                packet.lineStride = picture->stride;
                packet.payload = std::move(picture->bytes);
            }
            VideoFrame f;
            f.xres = packet.width;
            f.yres = packet.height;
            f.fourCC = packet.fourCC;
            f.frameRateN = packet.frameRateN;
            f.frameRateD = packet.frameRateD;
            f.pictureAspectRatio = packet.aspectRatio;
            f.timecode = packet.timecode;
            f.data = reinterpret_cast<const std::uint8_t*>(packet.payloadData());
            f.lineStrideBytes = packet.lineStride;
            f.dataSizeBytes = packet.payloadSize();
            f.timestamp = packet.timestamp;
            // The packet ends with this turn of the loop; this share of the payload is what the
            // frame's pointer relies on afterwards.
            f.hold = packet.payload;
            *video = std::move(f);
            return FrameType::video;
        }
        if (!audio) continue;
        AudioFrame a;
        a.sampleRate = packet.sampleRate;
        a.channelCount = packet.channelCount;
        a.samplesPerChannel = packet.samplesPerChannel;
        a.timecode = packet.timecode;
        a.data = reinterpret_cast<const float*>(packet.payloadData());
        a.channelStrideBytes = packet.channelStrideBytes;
        a.dataSizeBytes = packet.payloadSize();
        a.timestamp = packet.timestamp;
        a.hold = packet.payload;
        *audio = std::move(a);
        return FrameType::audio;
    }
}

// Assigning an empty frame drops the payload share and the pointer into it in one step; a second
// call on the same frame changes nothing.
void Receiver::freeVideo(VideoFrame& frame) { frame = VideoFrame{}; }

void Receiver::freeAudio(AudioFrame& frame) { frame = AudioFrame{}; }

// True says only that the tally was passed to the connection, not that a sender has taken it.
bool Receiver::setTally(const Tally& tally) {
    end_->setTally({tally.onProgram, tally.onPreview});
    return true;
}

void Receiver::interruptCapture() { end_->interrupt(); }

bool Receiver::isConnected() const { return end_->isConnected(); }

} // namespace kalmo::ndi
