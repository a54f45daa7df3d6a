/*
 * Checks the caller's frames, copies their bytes into packets and publishes them under one full
 * source name. Plain video and audio are copied through the payload pool, while compressed video
 * is gathered from its blocks into a buffer of its own. Each send finishes its checks before it
 * publishes, so a refused frame reaches no receiver. Tally, connection count and key-frame
 * requests come back through the same network end.
 */
#include "platform/ndi/Sender.h"

#include "platform/ndi/Library.h"

#include <cstring>
#include <vector>

namespace kalmo::ndi {

std::unique_ptr<Sender> Sender::create(const SenderSettings& settings) {
    if (!isInitialized() || settings.name.empty() ||
        settings.name.size() > NetworkLimits::maxNameBytes)
        return nullptr;
    auto end = network().openSender(fullSourceName(settings.name));
    if (!end) return nullptr;
    return std::unique_ptr<Sender>(new Sender(std::move(end)));
}

Sender::~Sender() = default;

namespace {
bool pictureSizeInBounds(int width, int height) {
    return width >= 1 && height >= 1 && width <= NetworkLimits::maxVideoExtent &&
           height <= NetworkLimits::maxVideoExtent;
}
} // namespace

bool Sender::sendVideo(const VideoFrame& frame) {
    if (!frame.data || (frame.fourCC != fourCCBGRA && frame.fourCC != fourCCBGRX)) return false;
    if (!pictureSizeInBounds(frame.xres, frame.yres)) return false;
    // A pixel takes 4 bytes, so a row of 1920 needs a stride of at least 7680. A larger stride
    // means padding, which is copied along with the rows; a negative one fails here because xres
    // is at least 1.
    if (frame.lineStrideBytes < frame.xres * 4 || frame.lineStrideBytes > NetworkLimits::maxLineStride)
        return false;
    LoopbackPacket packet;
    packet.kind = LoopbackPacket::Kind::video;
    packet.fourCC = frame.fourCC;
    packet.width = frame.xres;
    packet.height = frame.yres;
    packet.lineStride = frame.lineStrideBytes;
    packet.frameRateN = frame.frameRateN;
    packet.frameRateD = frame.frameRateD;
    packet.aspectRatio = frame.pictureAspectRatio;
    packet.timecode = frame.timecode;
    packet.timestamp = frame.timestamp;
    packet.payload = payloads_.copy(frame.data, static_cast<std::size_t>(frame.lineStrideBytes) *
                                                    static_cast<std::size_t>(frame.yres));
    end_->publish(packet);
    return true;
}

bool Sender::sendAudio(const AudioFrame& frame) {
    if (!frame.data) return false;
    if (frame.channelCount < 1 || frame.channelCount > NetworkLimits::maxAudioChannels) return false;
    if (frame.samplesPerChannel < 1 || frame.samplesPerChannel > NetworkLimits::maxAudioSamples)
        return false;
    if (frame.sampleRate < NetworkLimits::minSampleRate || frame.sampleRate > NetworkLimits::maxSampleRate)
        return false;
    const std::size_t planeBytes = static_cast<std::size_t>(frame.samplesPerChannel) * sizeof(float);
    // The sign is tested before the cast, which would turn a negative stride into a huge one. A
    // stride must hold a full plane and be a whole number of floats: 480 samples need 1920 bytes
    // or more, and 1922 is refused.
    if (frame.channelStrideBytes < 0 || static_cast<std::size_t>(frame.channelStrideBytes) < planeBytes ||
        frame.channelStrideBytes % static_cast<int>(sizeof(float)) != 0 ||
        static_cast<std::size_t>(frame.channelStrideBytes) > 2 * NetworkLimits::maxAudioSamples * sizeof(float))
        return false;
    // The last plane ends after its samples: nothing past it is read.
    const std::size_t size =
        static_cast<std::size_t>(frame.channelCount - 1) * static_cast<std::size_t>(frame.channelStrideBytes) +
        planeBytes;
    LoopbackPacket packet;
    packet.kind = LoopbackPacket::Kind::audio;
    packet.fourCC = fourCC("FLTp");
    packet.sampleRate = frame.sampleRate;
    packet.channelCount = frame.channelCount;
    packet.samplesPerChannel = frame.samplesPerChannel;
    packet.channelStrideBytes = frame.channelStrideBytes;
    packet.timecode = frame.timecode;
    packet.timestamp = frame.timestamp;
    // Two channels of 480 samples at a stride of 2048 copy 2048 + 1920 = 3968 bytes.
    packet.payload = payloads_.copy(frame.data, size);
    end_->publish(packet);
    return true;
}

bool Sender::sendVideoScatter(const VideoFrame& frame, std::span<const ScatterBlock> blocks) {
    if (frame.fourCC != fourCCH264 || !pictureSizeInBounds(frame.xres, frame.yres)) return false;
    std::size_t total = 0;
    for (const auto& block : blocks) {
        if (!block.data) break;
        // Comparing with the room left keeps the sum from overflowing. The total never passes the
        // limit, so the subtraction can't wrap either.
        if (block.size > NetworkLimits::maxCompressedBytes - total) return false;
        total += block.size;
    }
    // The header is read from the joined bytes, so there must be at least 44 of them; an empty
    // list is refused here too.
    if (total < CompressedPacketHeader::byteSize) return false;
    auto bytes = std::make_shared<LoopbackBytes>(total);
    std::size_t at = 0;
    for (const auto& block : blocks) {
        if (!block.data) break;
        std::memcpy(bytes->data() + at, block.data, block.size);
        at += block.size;
    }
    // Read only after joining, because the header may be split over several blocks.
    const CompressedPacketHeader header = CompressedPacketHeader::read(bytes->data());
    // The version field must hold the header's own size, 44. The lengths are added in 64 bits, so
    // two large 32-bit values can't wrap round to a match: 1000 data bytes and 30 extra bytes need
    // a total of 1074.
    if (header.version != CompressedPacketHeader::byteSize || header.fourCC != fourCCH264 ||
        static_cast<std::uint64_t>(header.dataSize) + header.extraDataSize + CompressedPacketHeader::byteSize !=
            total)
        return false;
    LoopbackPacket packet;
    packet.kind = LoopbackPacket::Kind::video;
    packet.fourCC = fourCCH264;
    packet.width = frame.xres;
    packet.height = frame.yres;
    packet.frameRateN = frame.frameRateN;
    packet.frameRateD = frame.frameRateD;
    packet.aspectRatio = frame.pictureAspectRatio;
    packet.keyFrame = (header.flags & 1u) != 0;
    packet.timecode = frame.timecode;
    packet.timestamp = frame.timestamp;
    packet.payload = std::move(bytes);
    // Cleared before the publish, so that a request raised while this packet goes out is not wiped
    // by it.
    if (packet.keyFrame) end_->clearKeyFrameRequest();
    end_->publish(packet);
    return true;
}

// Among the sends, only a compressed key frame clears this request; sendVideo() leaves it
// standing.
bool Sender::isKeyframeRequired() const { return end_->keyFrameRequired(); }

Tally Sender::tally() const {
    const auto t = end_->tally();
    return {t.onProgram, t.onPreview};
}

int Sender::connectionCount() const { return end_->connectionCount(); }

} // namespace kalmo::ndi
