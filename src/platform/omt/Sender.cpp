/*
 * Turns a caller's frame into a loopback packet and publishes it under the source's full address.
 * send() checks the size fields against the network's limits, and the buffer length against the
 * size those fields imply, before it copies the payload through payloads_ and hands the packet to
 * the end. The tally, suggested quality and connection count are read back from the same end,
 * while the quality given to create() is only stored.
 */
#include "platform/omt/Sender.h"

#include "platform/omt/Discovery.h"

#include <vector>

namespace kalmo::omt {

std::unique_ptr<Sender> Sender::create(const std::string& name, Quality quality) {
    // The limit applies to the bare name, before fullAddress() adds the machine name and
    // parentheses.
    if (name.empty() || name.size() > NetworkLimits::maxNameBytes) return nullptr;
    auto end = network().openSender(omt::fullAddress(name));
    if (!end) return nullptr;
    return std::unique_ptr<Sender>(new Sender(std::move(end), quality));
}

Sender::~Sender() = default;

bool Sender::send(const MediaFrame& frame) {
    if (!frame.data || frame.dataLength < 1) return false;
    // The length is at least 1 here, so the cast cannot turn a negative number into a huge size.
    const auto available = static_cast<std::size_t>(frame.dataLength);
    LoopbackPacket packet;
    packet.timestamp = frame.timestamp;
    packet.fourCC = frame.codec;
    if (frame.type == FrameType::video && frame.codec == codecBGRA) {
        if (frame.width < 1 || frame.height < 1 || frame.width > NetworkLimits::maxVideoExtent ||
            frame.height > NetworkLimits::maxVideoExtent)
            return false;
        // Rows may be padded but not shorter than their pixels: a width of 1920 needs a stride of
        // at least 7680.
        if (frame.stride < frame.width * 4 || frame.stride > NetworkLimits::maxLineStride) return false;
        // Both factors are widened before multiplying. 1080 rows of 7680 bytes need 8294400; a
        // longer buffer is accepted, but only this many bytes are copied.
        const std::size_t size = static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(frame.height);
        if (available < size) return false;
        packet.kind = LoopbackPacket::Kind::video;
        packet.width = frame.width;
        packet.height = frame.height;
        packet.lineStride = frame.stride;
        packet.frameRateN = frame.frameRateN;
        packet.frameRateD = frame.frameRateD;
        packet.aspectRatio = frame.aspectRatio;
        packet.payload = payloads_.copy(frame.data, size);
    } else if (frame.type == FrameType::audio && frame.codec == codecFPA1) {
        if (frame.channels < 1 || frame.channels > NetworkLimits::maxAudioChannels) return false;
        if (frame.samplesPerChannel < 1 || frame.samplesPerChannel > NetworkLimits::maxAudioSamples)
            return false;
        if (frame.sampleRate < NetworkLimits::minSampleRate || frame.sampleRate > NetworkLimits::maxSampleRate)
            return false;
        // The planes are taken as tightly packed: 2 channels of 480 samples need 2 x 480 x 4 =
        // 3840 bytes, and the channel stride below is 1920.
        const std::size_t size = static_cast<std::size_t>(frame.channels) *
                                 static_cast<std::size_t>(frame.samplesPerChannel) * sizeof(float);
        if (available < size) return false;
        packet.kind = LoopbackPacket::Kind::audio;
        packet.sampleRate = frame.sampleRate;
        packet.channelCount = frame.channels;
        packet.samplesPerChannel = frame.samplesPerChannel;
        packet.channelStrideBytes = frame.samplesPerChannel * static_cast<int>(sizeof(float));
        packet.payload = payloads_.copy(frame.data, size);
    } else {
        // Type and codec must agree, so a video frame marked FPA1 ends here too.
        return false;
    }
    end_->publish(packet);
    return true;
}

Tally Sender::tally() const {
    const auto t = end_->tally();
    return {t.onPreview ? 1 : 0, t.onProgram ? 1 : 0};
}

Quality Sender::suggestedQuality() const { return static_cast<Quality>(end_->suggestedQuality()); }

int Sender::connectionCount() const { return end_->connectionCount(); }

} // namespace kalmo::omt
