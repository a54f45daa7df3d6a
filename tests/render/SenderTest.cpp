/*
 * Checks how video frames and audio buffers become NDI and OMT packets, and how the NDI sender
 * switches between compressed H.264 and full frames. The first tests look at the descriptors
 * alone, which point into the caller's buffers. The later ones publish a sender under a name, open
 * a loopback receiver on that name, send, and pop what arrived, so the receiver has to be open
 * before the sends a test counts. The HX tests first take the encoder's arithmetic and byte layout
 * by themselves, then a real encoder with a decoder, and last the sender's fallback rules with a
 * scripted encoder in its place.
 */
#include "NetoutMixerSupport.h"
#include "NetoutTestSupport.h"
#include "platform/CompressedVideoDecoder.h"
#include "platform/omt/Discovery.h"
#include "render/HXVideoEncoder.h"
#include "render/NDISender.h"
#include "render/OMTSender.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Indexed by the numeric value of FrameRate, so the order here must be the order of the
// enumerators. A rate added to the enum needs its entry at the same position, or the lookup reads
// a neighbour or runs past the end.
const Rational expectedRates[] = {{24000, 1001}, {25, 1}, {30000, 1001}, {30, 1},
                                  {48, 1},       {50, 1}, {60000, 1001}, {60, 1}};

// Copies width x 4 bytes of each row and leaves the padding out, so two pictures with different
// strides compare equal when their pixels do. It holds for formats of 4 bytes a pixel.
std::vector<std::uint8_t> rows(const Frame& frame) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint8_t* row = frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        out.insert(out.end(), row, row + frame.width() * 4);
    }
    return out;
}

// The counterpart of rows() for a received packet, stepping by the packet's own stride. It fits
// uncompressed packets only, since a compressed payload has no rows.
std::vector<std::uint8_t> packetRows(const LoopbackPacket& p) {
    std::vector<std::uint8_t> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.payloadData());
    for (int y = 0; y < p.height; ++y)
        out.insert(out.end(), bytes + static_cast<std::ptrdiff_t>(y) * p.lineStride,
                   bytes + static_cast<std::ptrdiff_t>(y) * p.lineStride + p.width * 4);
    return out;
}

} // namespace

TEST(NetworkSenderDescriptors, VideoFramesCarryTheExactFrameRateSizeAndStride) {
    // 1000 pixels of 4 bytes pad to a longer row: the stride is the frame's, not 4 x width.
    auto hd = solidFrame(1920, 1080, 1, 2, 3);
    auto padded = solidFrame(1000, 10, 1, 2, 3);
    // Without padding the stride would be 1000 x 4 = 4000, and the stride check below could not
    // tell the frame's stride from a computed one.
    ASSERT_GT(padded->stride(), 4000);
    // Walks the enum's own table, so a new rate is tested without a change to this loop.
    for (const auto& [rate, label, text] : EnumInfo<FrameRate>::entries) {
        SCOPED_TRACE(label);
        const Rational r = expectedRates[static_cast<int>(rate)];
        const ndi::VideoFrame n = NDISender::videoFrame(*hd, rate);
        EXPECT_EQ(n.frameRateN, r.numerator);
        EXPECT_EQ(n.frameRateD, r.denominator);
        const omt::MediaFrame o = OMTSender::videoFrame(*hd, rate, 123);
        EXPECT_EQ(o.frameRateN, r.numerator);
        EXPECT_EQ(o.frameRateD, r.denominator);
    }
    const ndi::VideoFrame n = NDISender::videoFrame(*padded, FrameRate::p25);
    EXPECT_EQ(n.xres, 1000);
    EXPECT_EQ(n.yres, 10);
    EXPECT_EQ(n.fourCC, ndi::fourCCBGRA);
    EXPECT_EQ(n.lineStrideBytes, padded->stride());
    // The same address, not equal bytes: the descriptor borrows the pixels, so the frame has to
    // outlive its use.
    EXPECT_EQ(n.data, padded->data());
    EXPECT_EQ(n.timecode, ndi::timecodeSynthesize);
    EXPECT_EQ(n.timestamp, 0);
    EXPECT_EQ(n.frameFormatType, ndi::FrameFormat::progressive);
    EXPECT_FLOAT_EQ(NDISender::videoFrame(*hd, FrameRate::p25).pictureAspectRatio, 1.7777778f);

    const auto settings = NDISender::senderSettings("Kalmo Output 4");
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ(settings, (ndi::SenderSettings{"Kalmo Output 4", "", false, false}));
}

// Compares whole records, so a field that is not set in the expected one must still have its
// default value in the sender's.
TEST(NetworkSenderDescriptors, OmtMediaFramesFillTheirRecord) {
    auto uhd = Frame::create(PixelFormat::BGRA, 3840, 2160);
    // 3840 x 4 = 15360, a row without padding. The literals below rest on it, so the test stops
    // here if the allocation ever pads this width.
    ASSERT_EQ(uhd->stride(), 15360);
    const omt::MediaFrame v = OMTSender::videoFrame(*uhd, FrameRate::p59_94, 987654321);
    omt::MediaFrame expectedVideo;
    expectedVideo.type = omt::FrameType::video;
    expectedVideo.timestamp = 987654321;
    expectedVideo.codec = omt::codecBGRA;
    expectedVideo.width = 3840;
    expectedVideo.height = 2160;
    expectedVideo.stride = 15360;
    expectedVideo.frameRateN = 60000;
    expectedVideo.frameRateD = 1001;
    expectedVideo.aspectRatio = 3840.0f / 2160.0f;
    expectedVideo.data = uhd->data();
    expectedVideo.dataLength = 15360 * 2160;
    EXPECT_EQ(v, expectedVideo);

    auto stereo = AudioBuffer::make(48000, 2, 1024);
    const omt::MediaFrame a = OMTSender::audioFrame(*stereo, 42);
    omt::MediaFrame expectedAudio;
    expectedAudio.type = omt::FrameType::audio;
    expectedAudio.timestamp = 42;
    expectedAudio.codec = omt::codecFPA1;
    expectedAudio.sampleRate = 48000;
    expectedAudio.channels = 2;
    expectedAudio.samplesPerChannel = 1024;
    expectedAudio.data = stereo->channel(0);
    // 2 channels x 1024 frames x 4 bytes a sample. The length spans both channels from the pointer
    // to channel 0, which needs the channels to lie back to back.
    expectedAudio.dataLength = 8192;
    EXPECT_EQ(a, expectedAudio);
}

TEST(NetworkSenderDescriptors, NdiAudioIsPlanarWithOneChannelStrideOfFrames) {
    auto stereo = AudioBuffer::make(48000, 2, 480);
    const ndi::AudioFrame a = NDISender::audioFrame(*stereo);
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channelCount, 2);
    EXPECT_EQ(a.samplesPerChannel, 480);
    // 480 frames x 4 bytes a sample: the step from one channel to the next counts bytes.
    EXPECT_EQ(a.channelStrideBytes, 1920);
    EXPECT_EQ(a.data, stereo->channel(0));
    // Here the step counts floats, so 480 is the same distance as the 1920 bytes above.
    EXPECT_EQ(a.data + 480, stereo->channel(1));
    EXPECT_EQ(a.timecode, 0);
}

TEST(NetworkSenders, LoopbackReceiversGetTheFramesAndAudioBytes) {
    // Declared first and so destroyed last, after the senders and receivers made while it is held.
    NdiStarted ndiOn;
    auto ndiSender = NDISender::create("Sender Test NDI");
    auto omtSender = OMTSender::create("Sender Test OMT");
    ASSERT_TRUE(ndiSender);
    ASSERT_TRUE(omtSender);
    // The first sender still holds the name, so a second create under it gives null.
    EXPECT_FALSE(NDISender::create("Sender Test NDI")) << "a name is published once";
    EXPECT_EQ(omtSender->instance().quality(), omt::Quality::high);
    auto ndiIn = ndi::network().openReceiver(ndi::fullSourceName("Sender Test NDI"), true, true);
    auto omtIn = omt::network().openReceiver(omt::fullAddress("Sender Test OMT"), true, true);
    ASSERT_TRUE(ndiIn && omtIn);

    auto frame = solidFrame(1000, 6, 10, 20, 30);
    // The left channel climbs from 0 to 255/256 and the right one mirrors it below zero, for
    // example 0.5 and -0.5 at frame 128. Swapped, interleaved or shifted samples would therefore
    // change the bytes compared below.
    auto audio = audioBuffer(44100, 2, 256, [](int c, int i) { return c == 0 ? i / 256.0f : -i / 256.0f; });
    auto empty = AudioBuffer::make(48000, 2, 0);
    ndiSender->sendAudio(empty, 1);  // nothing goes out for a buffer without frames
    omtSender->sendAudio(empty, 1);
    // The two senders get different rates, so a receiver that picked up the other network's packet
    // would show the wrong numerator.
    ndiSender->sendVideo(*frame, FrameRate::p29_97, 0);
    ndiSender->sendAudio(audio, 1);
    omtSender->sendVideo(*frame, FrameRate::p23_98, 5555);
    omtSender->sendAudio(audio, 6666);

    for (auto* in : {ndiIn.get(), omtIn.get()}) {
        const bool isNdi = in == ndiIn.get();
        SCOPED_TRACE(isNdi ? "NDI" : "OMT");
        LoopbackPacket v, a;
        ASSERT_TRUE(popPacket(*in, LoopbackPacket::Kind::video, v));
        EXPECT_EQ(v.width, 1000);
        EXPECT_EQ(v.height, 6);
        EXPECT_EQ(v.frameRateN, isNdi ? 30000 : 24000);
        EXPECT_EQ(v.frameRateD, 1001);
        // Compares without padding, so the packet is free to use another stride than the frame.
        EXPECT_EQ(packetRows(v), rows(*frame));
        if (!isNdi) {
            EXPECT_EQ(v.timestamp, 5555);
        }
        ASSERT_TRUE(popPacket(*in, LoopbackPacket::Kind::audio, a));
        EXPECT_EQ(a.sampleRate, 44100);
        EXPECT_EQ(a.channelCount, 2);
        EXPECT_EQ(a.samplesPerChannel, 256) << "the empty buffer sent nothing";
        ASSERT_EQ(a.payloadSize(), 2u * 256u * sizeof(float));
        // Reads 2 x 256 x 4 = 2048 bytes from the start of channel 0, running straight on into
        // channel 1. The size assertion before it keeps the comparison within both buffers.
        EXPECT_EQ(std::memcmp(a.payloadData(), audio->channel(0), a.payloadSize()), 0);
    }
}

// ---- NDI HX -------------------------------------------------------------------------

TEST(HXRules, BitRateScalesWithAreaAboveAFloor) {
    struct Case {
        int w, h;
        std::int64_t bits;
    };
    // 1920 x 1080 is the reference at 11,000,000. 1280 x 720 has 4/9 of its pixels, giving
    // 4,888,888.9, cut to 4,888,888. 640 x 360 has 1/9, which would be 1,222,222, so the floor of
    // 2,000,000 applies.
    for (const Case& c : {Case{1920, 1080, 11'000'000}, Case{3840, 2160, 44'000'000},
                          Case{7680, 2160, 88'000'000}, Case{3840, 1080, 22'000'000},
                          Case{640, 360, 2'000'000}, Case{1280, 720, 4'888'888}})
        EXPECT_EQ(HXVideoEncoder::averageBitRate(c.w, c.h), c.bits) << c.w << "x" << c.h;
}

TEST(HXRules, KeyFramesAtMostTwoSecondsApartAndExactTimestamps) {
    // In enum order like expectedRates. Each value is twice the rate rounded down: 2 x 23.976 =
    // 47.95 gives 47, where 48 frames would last slightly more than two seconds.
    const int intervals[] = {47, 50, 59, 60, 96, 100, 119, 120};
    for (const auto& [rate, label, text] : EnumInfo<FrameRate>::entries)
        EXPECT_EQ(HXVideoEncoder::keyFrameInterval(rate), intervals[static_cast<int>(rate)]) << label;
    // 29.97p: frame k is at k x 1001/30000 s, to the 100 ns unit, without drift.
    EXPECT_EQ(HXVideoEncoder::presentationTime100ns(0, FrameRate::p29_97), 0);
    // 1001/30000 s is 333,666.67 units, and the fraction is cut off.
    EXPECT_EQ(HXVideoEncoder::presentationTime100ns(1, FrameRate::p29_97), 333666);
    // Three frames are exactly 1,001,000 units. Adding the cut value of one frame three times
    // would give 1,000,998, so the time has to be computed from the frame number.
    EXPECT_EQ(HXVideoEncoder::presentationTime100ns(3, FrameRate::p29_97), 1001000);
    // 30000 frames last 1001 s. The result is beyond 32 bits, so the arithmetic has to be done in
    // 64.
    EXPECT_EQ(HXVideoEncoder::presentationTime100ns(30000, FrameRate::p29_97), 10'010'000'000);
    EXPECT_EQ(HXVideoEncoder::presentationTime100ns(5, FrameRate::p25), 2'000'000);
}

TEST(HXRules, AnnexBUnitsGetFourByteStartCodes) {
    // Mixes the cases a parser has to separate: a four-byte start code, a three-byte one before
    // 0x68, a four-byte one again, and a trailing zero that belongs to no unit.
    const std::vector<std::uint8_t> stream{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 0};
    const auto units = HXVideoEncoder::nalUnits(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(units[1].begin(), units[1].end()), (std::vector<std::uint8_t>{0x68, 3}));
    EXPECT_EQ(HXVideoEncoder::annexB(units),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5}));
    EXPECT_TRUE(HXVideoEncoder::nalUnits({}).empty());
}

namespace {
// The low five bits of a unit's first byte are its H.264 type: 0x67 gives 7 (SPS), 0x68 gives 8
// (PPS) and 0x65 gives 5 (IDR slice). Reading that byte needs units that are not empty.
std::vector<int> nalTypes(const std::vector<std::uint8_t>& annexB) {
    std::vector<int> types;
    for (const auto& unit : HXVideoEncoder::nalUnits(annexB)) types.push_back(unit[0] & 0x1f);
    return types;
}
} // namespace

TEST(HXEncoding, KeyFramesCarryTheParameterSetsAndThePacketDecodes) {
    NdiStarted ndiOn;
    // Uses the plain ndi::Sender, so no fallback to full frames can hide an encoder that fails.
    auto sender = ndi::Sender::create(NDISender::senderSettings("HX Test"));
    ASSERT_TRUE(sender);
    auto in = ndi::network().openReceiver(ndi::fullSourceName("HX Test"), true, false);
    QString error;
    auto encoder = HXVideoEncoder::create(sender.get(), 320, 180, FrameRate::p29_97, error);
    ASSERT_TRUE(encoder) << error.toStdString();
    auto frame = solidFrame(320, 180, 200, 100, 50);
    // Frame 0 is a key frame by itself, frame 1 is not, frame 2 is asked for as one.
    const bool force[] = {false, false, true};
    // One decoder for the three packets: frame 1 is not a key frame and can only be decoded after
    // what came before it.
    CompressedVideoDecoder decoder;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(encoder->encode(*frame, force[k]));
        LoopbackPacket p;
        ASSERT_TRUE(popPacket(*in, LoopbackPacket::Kind::video, p));
        EXPECT_EQ(p.fourCC, ndi::fourCCH264);
        EXPECT_EQ(p.frameRateN, 30000);
        EXPECT_EQ(p.frameRateD, 1001);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.payloadData());
        const auto header = ndi::CompressedPacketHeader::read(bytes);
        const bool key = k != 1;
        EXPECT_EQ(header.version, 44u);
        EXPECT_EQ(header.fourCC, ndi::fourCCH264);
        EXPECT_EQ(header.flags, key ? 1u : 0u);
        EXPECT_EQ(header.pts, HXVideoEncoder::presentationTime100ns(k, FrameRate::p29_97));
        // Equal times mean that frames are sent in display order, with none held back for
        // reordering.
        EXPECT_EQ(header.dts, header.pts);
        EXPECT_EQ(header.reserved, 0u);
        // The payload is a 44-byte header, then dataSize bytes of picture data, then the extra
        // data up to the end. The two copies below cut it at these points.
        EXPECT_EQ(44u + header.dataSize + header.extraDataSize, p.payloadSize());
        const std::vector<std::uint8_t> data(bytes + 44, bytes + 44 + header.dataSize);
        const std::vector<std::uint8_t> extra(bytes + 44 + header.dataSize, bytes + p.payloadSize());
        // Four bytes of start code and at least one of the unit. It must stop the test, because
        // the next line reads four bytes.
        ASSERT_GE(data.size(), 5u);
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0, 1}));
        if (key) {
            EXPECT_EQ(nalTypes(extra), (std::vector<int>{7, 8})) << "SPS and PPS";
            // Splitting and joining gives the same bytes back only if the extra data already uses
            // four-byte start codes and has no stray zeros at its end.
            EXPECT_EQ(HXVideoEncoder::annexB(HXVideoEncoder::nalUnits(extra)), extra);
            // Searches for the slice instead of comparing the list, so other units may stand
            // beside it.
            const auto types = nalTypes(data);
            EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "an IDR slice";
        } else {
            EXPECT_EQ(header.extraDataSize, 0u);
        }
        const auto picture = decoder.decode(p.payloadData(), p.payloadSize());
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 320);
        EXPECT_EQ(picture->height, 180);
        // The pixel at row 90, column 160, the middle of the 320 x 180 picture. The tolerance
        // below allows for the loss in compression and colour conversion.
        const auto* px = reinterpret_cast<const std::uint8_t*>(picture->bytes->data()) + 90 * picture->stride + 160 * 4;
        EXPECT_NEAR(px[0], 200, 6);
        EXPECT_NEAR(px[1], 100, 6);
        EXPECT_NEAR(px[2], 50, 6);
    }
    EXPECT_EQ(encoder->consecutiveEncodeFailures(), 0);
    EXPECT_EQ(encoder->frameCount(), 3);
}

TEST(HXEncoding, AFrameOfAnotherSizeIsAFailure) {
    QString error;
    auto encoder = HXVideoEncoder::create(nullptr, 64, 64, FrameRate::p25, error);
    ASSERT_TRUE(encoder) << error.toStdString();
    EXPECT_FALSE(encoder->encode(*solidFrame(32, 32, 0, 0, 0), false));
    EXPECT_EQ(encoder->consecutiveEncodeFailures(), 1);
    // A width of zero makes no encoder, and the reason comes back through the error argument.
    EXPECT_FALSE(HXVideoEncoder::create(nullptr, 0, 64, FrameRate::p25, error));
    EXPECT_FALSE(error.isEmpty());
}

// ---- NDI sender with HX on ------------------------------------------------------------

namespace {
// An encoder whose outcome each test scripts; it counts its calls.
struct ScriptedEncoders {
    // Refers to the script that made it, so the script has to outlive the sender that owns the
    // encoder. The tests declare the script first for that.
    struct Encoder final : HXEncoder {
        explicit Encoder(ScriptedEncoders& s) : script(s) {}
        bool encode(const Frame&, bool forceKeyFrame) override {
            // Noted before the outcome is decided, so failed calls are in the list too.
            script.forced.push_back(forceKeyFrame);
            if (script.succeed) {
                // A success ends the run, which makes the count one of failures in a row.
                failures = 0;
                return true;
            }
            ++failures;
            return false;
        }
        int consecutiveEncodeFailures() const override { return failures; }
        ScriptedEncoders& script;
        int failures = 0;
    };
    // The returned function holds this object's address, so the object must not move or go away
    // while a sender has the function.
    NDISender::EncoderFactory factory() {
        return [this](ndi::Sender&, int w, int h, FrameRate, QString& error) -> std::unique_ptr<HXEncoder> {
            // Counts attempts: the size is recorded even when no encoder is handed out afterwards.
            made.push_back({w, h});
            if (!canMake) {
                error = "scripted";
                return nullptr;
            }
            return std::make_unique<Encoder>(*this);
        };
    }
    bool canMake = true;
    bool succeed = true;
    std::vector<std::pair<int, int>> made;
    std::vector<bool> forced;
};

// Empties the receiver's queue without waiting and counts the video packets of one format. Other
// packets are dropped, so a second call sees only what was sent since the first.
int countVideo(LoopbackNetwork::Receiver& in, std::uint32_t fourCC) {
    int n = 0;
    LoopbackPacket p;
    while (in.pop(p, std::chrono::milliseconds(0)) == LoopbackNetwork::PopResult::packet)
        if (p.kind == LoopbackPacket::Kind::video && p.fourCC == fourCC) ++n;
    return n;
}
} // namespace

TEST(NDISenderHX, FallsBackAfterFiveFailuresInARowAndMakesAFreshEncoder) {
    NdiStarted ndiOn;
    ScriptedEncoders script;
    auto sender = NDISender::create("HX Fallback", script.factory());
    ASSERT_TRUE(sender);
    auto in = ndi::network().openReceiver(ndi::fullSourceName("HX Fallback"), true, false);
    sender->setUseHX(true);
    auto frame = solidFrame(64, 36, 0, 0, 0);
    script.succeed = false;
    // One short of the limit. The same encoder is kept through these failures, as the count of one
    // made encoder below confirms.
    for (int i = 0; i < 4; ++i) sender->sendVideo(*frame, FrameRate::p25, 0);
    EXPECT_EQ(sender->hxFallbackReason(), std::nullopt) << "four failures set no reason";
    EXPECT_EQ(countVideo(*in, ndi::fourCCBGRA), 4) << "each failed frame went out at full bandwidth";
    sender->sendVideo(*frame, FrameRate::p25, 0);
    EXPECT_EQ(sender->hxFallbackReason(), NDISender::encoderFailedRepeatedlyReason);
    EXPECT_EQ(script.made.size(), 1u);
    script.succeed = true;
    sender->sendVideo(*frame, FrameRate::p25, 0);
    EXPECT_EQ(script.made.size(), 2u) << "the next frame gets a fresh encoder";
    EXPECT_EQ(sender->hxFallbackReason(), std::nullopt);
    // This is the fifth failed frame. The sixth went to the fresh encoder, and the scripted one
    // puts nothing on the network.
    EXPECT_EQ(countVideo(*in, ndi::fourCCBGRA), 1);

    // A new size makes a new encoder; HX off sends full frames without touching it.
    sender->sendVideo(*solidFrame(32, 18, 0, 0, 0), FrameRate::p25, 0);
    EXPECT_EQ(script.made.back(), (std::pair<int, int>{32, 18}));
    sender->setUseHX(false);
    sender->sendVideo(*frame, FrameRate::p25, 0);
    EXPECT_EQ(script.made.size(), 3u);
    // The one full frame is the one sent with HX off; the 32 x 18 frame before it went to its
    // encoder.
    EXPECT_EQ(countVideo(*in, ndi::fourCCBGRA), 1);
}

TEST(NDISenderHX, AnEncoderThatCannotStartKeepsItsReasonUntilOneIsMade) {
    NdiStarted ndiOn;
    ScriptedEncoders script;
    // The factory now returns null, which is a different failure from an encoder that exists and
    // cannot encode.
    script.canMake = false;
    auto sender = NDISender::create("HX No Encoder", script.factory());
    ASSERT_TRUE(sender);
    sender->setUseHX(true);
    auto frame = solidFrame(64, 36, 0, 0, 0);
    LogCapture log("kalmo.NDIHX");
    for (int i = 0; i < 3; ++i) sender->sendVideo(*frame, FrameRate::p25, 0);
    EXPECT_EQ(sender->hxFallbackReason(), NDISender::encoderStartFailedReason);
    EXPECT_EQ(script.made.size(), 3u) << "every HX frame tries again";
    EXPECT_EQ(log.count(NDISender::encoderStartFailedReason), 1) << "logged once, not once per frame";
    sender->setUseHX(false);
    sender->sendVideo(*frame, FrameRate::p25, 0);
    // A frame sent with HX off neither tries for an encoder nor clears the reason.
    EXPECT_EQ(sender->hxFallbackReason(), NDISender::encoderStartFailedReason);
    script.canMake = true;
    sender->setUseHX(true);
    sender->sendVideo(*frame, FrameRate::p25, 0);
    EXPECT_EQ(sender->hxFallbackReason(), std::nullopt);
}

TEST(NDISenderHX, AReceiverThatJoinsAsksForAKeyFrame) {
    NdiStarted ndiOn;
    ScriptedEncoders script;
    auto sender = NDISender::create("HX Key", script.factory());
    ASSERT_TRUE(sender);
    sender->setUseHX(true);
    auto frame = solidFrame(64, 36, 0, 0, 0);
    sender->sendVideo(*frame, FrameRate::p25, 0);
    auto in = ndi::network().openReceiver(ndi::fullSourceName("HX Key"), true, false);
    sender->sendVideo(*frame, FrameRate::p25, 0);
    // The first frame is not forced although the encoder is new. The second is, because a receiver
    // joined in between and could not start on a frame that depends on earlier ones.
    EXPECT_EQ(script.forced, (std::vector<bool>{false, true}));
}
