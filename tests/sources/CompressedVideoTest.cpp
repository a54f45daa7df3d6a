/*
 * Sends H.264 packets through an ndi::Sender and checks the decoded pictures on the receiving
 * side. One test goes through NDIReceiver and its callbacks, the other polls ndi::Receiver by hand
 * to see what each single packet yields. The encoder makes pure red pictures, so a decoded frame
 * can be judged by its colour alone. In both tests a key frame has to arrive before anything else
 * can be decoded.
 */
#include "sources/NDIReceiver.h"
#include "platform/ndi/Receiver.h"
#include "platform/ndi/Sender.h"
#include "platform/H264TestEncoder.h"
#include "platform/NetworkTestSupport.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
constexpr int width = 96;
constexpr int height = 64;
// Pure red in limited-range BT.601.
constexpr std::uint8_t redY = 81, redU = 90, redV = 240;

std::unique_ptr<ndi::Sender> hxSender(const std::string& name) {
    ndi::SenderSettings s;
    s.name = name;
    return ndi::Sender::create(s);
}

bool sendPacket(ndi::Sender& sender, const std::vector<std::uint8_t>& packet) {
    ndi::VideoFrame f;
    f.xres = width;
    f.yres = height;
    f.fourCC = ndi::fourCCH264;
    // 30000 / 1001 is about 29.97 frames per second.
    f.frameRateN = 30000;
    f.frameRateD = 1001;
    // Header, data and extra data as separate blocks, as a compressed sender hands them.
    const auto header = ndi::CompressedPacketHeader::read(packet.data());
    // A packet holds the header, then dataSize bytes of data, then extraDataSize bytes of extra
    // data. The blocks only point into the packet, so it has to stay alive until the send returns.
    const std::uint8_t* data = packet.data() + ndi::CompressedPacketHeader::byteSize;
    std::vector<ndi::ScatterBlock> blocks{{packet.data(), ndi::CompressedPacketHeader::byteSize},
                                          {data, header.dataSize}};
    if (header.extraDataSize) blocks.push_back({data + header.dataSize, header.extraDataSize});
    // An empty block with a null pointer ends the list.
    blocks.push_back({nullptr, 0});
    return sender.sendVideoScatter(f, blocks);
}

// Expects BGRA bytes, so red is the third. The margin of 20 allows for rounding in the lossy
// coding and the colour conversion; alpha has to be exact. Rows are found by stride, as they may
// be padded.
bool isRed(const Frame& frame) {
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const std::uint8_t* p = frame.data() + y * frame.stride() + x * 4;
            if (p[0] > 20 || p[1] > 20 || p[2] < 235 || p[3] != 255) return false;
        }
    return true;
}

ndi::ReceiverSettings settingsFor(const std::string& name) {
    ndi::ReceiverSettings s;
    s.sourceName = name;
    return s;
}
} // namespace

TEST(CompressedVideo, AReceiverGetsTheDecodedPicturesOfACompressedSender) {
    H264TestEncoder encoder(width, height);
    ASSERT_TRUE(encoder.ok());
    NdiSession session;
    auto sender = hxSender("HX Cam");
    Received got;
    auto receiver =
        NDIReceiver::create(sender->fullName(), ndi::Bandwidth::highest, got.frameCallback(), got.audioCallback());
    ASSERT_TRUE(sender->isKeyframeRequired());
    for (int i = 0; i < 3; ++i) {
        // Only the first packet is a key frame. The other two build on it, so three pictures show
        // that the decoder keeps its state between packets.
        const auto packet = encoder.encode(redY, redU, redV, i == 0);
        ASSERT_FALSE(packet.empty());
        ASSERT_TRUE(sendPacket(*sender, packet));
    }
    EXPECT_FALSE(sender->isKeyframeRequired());
    ASSERT_TRUE(got.waitFor([](const Received& r) { return r.frames.size() == 3; }));
    for (const auto& frame : got.frames) {
        EXPECT_EQ(frame->width(), width);
        EXPECT_EQ(frame->height(), height);
        EXPECT_TRUE(isRed(*frame));
    }
}

TEST(CompressedVideo, PacketsBeforeTheFirstKeyFrameAndUndecodablePacketsGiveNoPicture) {
    H264TestEncoder encoder(width, height);
    ASSERT_TRUE(encoder.ok());
    NdiSession session;
    auto sender = hxSender("HX Late");
    const auto key = encoder.encode(redY, redU, redV, true);
    const auto delta = encoder.encode(redY, redU, redV, false);
    // Makes sure the encoder really gave one key frame and one that depends on it; otherwise the
    // checks below would prove nothing.
    ASSERT_EQ(ndi::CompressedPacketHeader::read(key.data()).flags, 1u);
    ASSERT_EQ(ndi::CompressedPacketHeader::read(delta.data()).flags, 0u);

    auto receiver = ndi::Receiver::create(settingsFor(sender->fullName()));
    ndi::VideoFrame v;
    ASSERT_TRUE(sendPacket(*sender, delta));
    EXPECT_EQ(receiver->capture(&v, nullptr, 0), ndi::FrameType::none) << "joined mid-stream: wait for a key frame";

    // A key frame whose data is noise.
    auto noise = key;
    // The header is left as it was, so the packet still announces a key frame and only the
    // decoding can fail.
    for (std::size_t i = ndi::CompressedPacketHeader::byteSize; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
    ASSERT_TRUE(sendPacket(*sender, noise));
    EXPECT_EQ(receiver->capture(&v, nullptr, 0), ndi::FrameType::none);

    // The same receiver is used on purpose: the noise must not have left it unable to decode a
    // good key frame.
    ASSERT_TRUE(sendPacket(*sender, key));
    ASSERT_EQ(receiver->capture(&v, nullptr, 0), ndi::FrameType::video) << "a good key frame decodes";
    EXPECT_EQ(v.fourCC, ndi::fourCCBGRA);
    EXPECT_EQ(v.xres, width);
    EXPECT_EQ(v.yres, height);
    // Rows are packed without padding: 96 * 4 = 384 bytes each, and 64 of them make 24576 bytes.
    EXPECT_EQ(v.lineStrideBytes, width * 4);
    EXPECT_EQ(v.dataSizeBytes, static_cast<std::size_t>(width * 4 * height));
    ReceivedFrameConverter converter;
    auto frame = converter.makeFrame(NDIReceiver::view(v));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(isRed(*frame));
    // Freed last, once the frame made from the received picture has been checked.
    receiver->freeVideo(v);
}
