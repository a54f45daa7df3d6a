/*
 * Runs senders and receivers inside one process: a frame handed to send() is taken out with
 * receive() and compared field by field with what went in. The helpers build frames and receivers
 * that are valid, so a test spells out only what differs from the plain case. In the tests that
 * carry frames the receiver is created from the sender's fullAddress() and exists before the first
 * send(), because it can only be given what is sent after it has joined. Tally and suggested
 * quality travel the other way, from receivers to the sender.
 */
#include "platform/omt/Discovery.h"
#include "platform/omt/Receiver.h"
#include "platform/omt/Sender.h"
#include "platform/NetworkTestSupport.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
constexpr omt::FrameTypes videoAndAudio = omt::FrameType::video | omt::FrameType::audio;

// Gives null when create() refuses the address, as it does an empty one. An address nobody sends
// from yet is accepted.
std::unique_ptr<omt::Receiver> receiverFor(const std::string& address) {
    return omt::Receiver::create(address, videoAndAudio, omt::PreferredVideoFormat::bgra, omt::ReceiveFlags::none);
}

// The frame only points into `bytes`, so the vector has to outlive it. The stride is in bytes and
// the length is the vector's whole size, so padding at the row ends is counted.
omt::MediaFrame videoFrame(const std::vector<std::uint8_t>& bytes, int w, int h, int stride) {
    omt::MediaFrame f;
    f.type = omt::FrameType::video;
    f.codec = omt::codecBGRA;
    f.width = w;
    f.height = h;
    f.stride = stride;
    // 60000/1001 is about 59.94 frames a second; kept as two integers it loses nothing to
    // rounding.
    f.frameRateN = 60000;
    f.frameRateD = 1001;
    // Cast before dividing: 13 / 6 in integers would give 2 instead of about 2.17.
    f.aspectRatio = static_cast<float>(w) / static_cast<float>(h);
    f.data = bytes.data();
    f.dataLength = static_cast<int>(bytes.size());
    return f;
}

// `count` is per channel, so `samples` must hold channels * count floats, the first channel's run
// before the second's. As with video, the frame borrows the vector's memory.
omt::MediaFrame audioFrame(const std::vector<float>& samples, int rate, int channels, int count) {
    omt::MediaFrame f;
    f.type = omt::FrameType::audio;
    f.codec = omt::codecFPA1;
    f.sampleRate = rate;
    f.channels = channels;
    f.samplesPerChannel = count;
    f.data = samples.data();
    // The length is in bytes: 2 channels of 960 samples are 1920 floats, or 7680 bytes.
    f.dataLength = static_cast<int>(samples.size() * sizeof(float));
    return f;
}
} // namespace

TEST(OmtLayer, DiscoveryListsASenderByItsAddressUntilItIsDestroyed) {
    auto sender = omt::Sender::create("Kalmo Output 2", omt::Quality::high);
    ASSERT_TRUE(sender);
    const std::string address = ndi::machineName() + " (Kalmo Output 2)";
    EXPECT_EQ(sender->fullAddress(), address);
    EXPECT_EQ(sender->quality(), omt::Quality::high);
    // The whole list is compared, so a sender left alive by another test would make this fail.
    EXPECT_EQ(omt::discoveryAddresses(), std::vector<std::string>{address});
    EXPECT_FALSE(omt::Sender::create("Kalmo Output 2", omt::Quality::high)) << "the name is taken";
    EXPECT_FALSE(omt::Sender::create("", omt::Quality::high));
    // Destroying the sender is what withdraws its address; no other call is needed.
    sender.reset();
    EXPECT_TRUE(omt::discoveryAddresses().empty());
}

TEST(OmtLayer, RefusesReceiversWithUnusableSettings) {
    using omt::FrameType;
    EXPECT_FALSE(omt::Receiver::create("", videoAndAudio, omt::PreferredVideoFormat::bgra, omt::ReceiveFlags::none));
    EXPECT_FALSE(omt::Receiver::create("A (B)", static_cast<int>(FrameType::metadata),
                                       omt::PreferredVideoFormat::bgra, omt::ReceiveFlags::none));
    // The cast passes a raw 0, which has to be refused and not taken as a wish for some default
    // format.
    EXPECT_FALSE(omt::Receiver::create("A (B)", videoAndAudio, static_cast<omt::PreferredVideoFormat>(0),
                                       omt::ReceiveFlags::none));
    // A receiver may be made before its sender exists, so a non-null result does not mean that it
    // is connected.
    EXPECT_TRUE(receiverFor("A (Not there yet)"));
}

TEST(OmtLayer, DeliversVideoWithItsExactRateAndAudioAsPlanesOneAfterAnother) {
    auto sender = omt::Sender::create("Omt Round Trip", omt::Quality::high);
    auto receiver = receiverFor(sender->fullAddress());
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->isConnected());

    // 13 pixels of 4 bytes fill 52 bytes and the stride is 61, so each row ends in 9 bytes of
    // padding. A layer that packed the rows would fail the stride, the length and the byte
    // comparison.
    const auto bytes = patternPicture(13, 6, 13 * 4 + 9, 4);
    auto video = videoFrame(bytes, 13, 6, 13 * 4 + 9);
    // Far beyond 32 bits, so a timestamp narrowed on its way would show.
    video.timestamp = 17'000'000'000'000'000;
    ASSERT_TRUE(sender->send(video));
    // The pointer is not owned here. Everything about the video frame is checked before the next
    // receive(), so nothing depends on it staying valid after that.
    const omt::MediaFrame* got = receiver->receive(videoAndAudio, 1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, omt::FrameType::video);
    EXPECT_EQ(got->codec, omt::codecBGRA);
    EXPECT_EQ(got->width, 13);
    EXPECT_EQ(got->height, 6);
    EXPECT_EQ(got->stride, 13 * 4 + 9);
    EXPECT_EQ(got->frameRateN, 60000) << "rates are kept exact";
    EXPECT_EQ(got->frameRateD, 1001);
    EXPECT_EQ(got->timestamp, 17'000'000'000'000'000);
    EXPECT_EQ(got->dataLength, static_cast<int>(bytes.size()));
    EXPECT_EQ(0, std::memcmp(got->data, bytes.data(), bytes.size()));

    const auto samples = patternAudio(2, 960, 960);
    ASSERT_TRUE(sender->send(audioFrame(samples, 48000, 2, 960)));
    got = receiver->receive(videoAndAudio, 1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, omt::FrameType::audio);
    EXPECT_EQ(got->codec, omt::codecFPA1);
    EXPECT_EQ(got->sampleRate, 48000);
    EXPECT_EQ(got->channels, 2);
    EXPECT_EQ(got->samplesPerChannel, 960);
    EXPECT_EQ(got->dataLength, 960 * 2 * 4);
    // Index 960 is sample 0 of channel 1 when planes follow one another. In interleaved audio the
    // same index would be sample 480 of channel 0.
    EXPECT_EQ(static_cast<const float*>(got->data)[960], patternSample(1, 0))
        << "the second plane starts at the 961st float";

    EXPECT_EQ(receiver->receive(videoAndAudio, 0), nullptr);
}

TEST(OmtLayer, ReceiveSkipsFrameTypesThatWereNotAskedFor) {
    auto sender = omt::Sender::create("Omt Types", omt::Quality::medium);
    auto receiver = receiverFor(sender->fullAddress());
    const auto bytes = patternPicture(2, 2, 8, 0);
    const auto samples = patternAudio(1, 4, 4);
    ASSERT_TRUE(sender->send(videoFrame(bytes, 2, 2, 8)));
    ASSERT_TRUE(sender->send(audioFrame(samples, 48000, 1, 4)));
    // The video frame was sent first, so it has to be passed over to reach the audio.
    const omt::MediaFrame* got = receiver->receive(static_cast<int>(omt::FrameType::audio), 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, omt::FrameType::audio);
    // Asking for both types now finds nothing: the video frame that was passed over is dropped,
    // not kept for a later call.
    EXPECT_EQ(receiver->receive(videoAndAudio, 0), nullptr);
}

TEST(OmtLayer, SenderRefusesFramesWithSizesOutOfBoundsOrShortData) {
    auto sender = omt::Sender::create("Omt Refusing", omt::Quality::high);
    auto receiver = receiverFor(sender->fullAddress());
    const auto bytes = patternPicture(8, 8, 32, 1);
    const auto samples = patternAudio(2, 16, 16);
    struct Case {
        omt::MediaFrame frame;
        const char* what;
    };
    // Starts from a frame that would be accepted and spoils one thing, so a refusal can have only
    // that cause.
    auto video = [&](auto change) {
        auto f = videoFrame(bytes, 8, 8, 32);
        change(f);
        return f;
    };
    auto audio = [&](auto change) {
        auto f = audioFrame(samples, 48000, 2, 16);
        change(f);
        return f;
    };
    // The short cases miss by the least possible: a row of 8 pixels needs 32 bytes and gets a
    // stride of 31, the picture needs 256 bytes and has 255, and the two planes need 128 bytes and
    // have 124, one float less.
    const Case cases[] = {
        {video([](auto& f) { f.data = nullptr; }), "no data"},
        {video([](auto& f) { f.width = 0; }), "zero width"},
        {video([](auto& f) { f.height = NetworkLimits::maxVideoExtent + 1; }), "too tall"},
        {video([](auto& f) { f.stride = 31; }), "stride shorter than a row"},
        {video([](auto& f) { f.dataLength = 8 * 32 - 1; }), "data one byte short"},
        {video([](auto& f) { f.codec = fourCC("UYVY"); }), "a layout the layer does not carry"},
        {audio([](auto& f) { f.channels = 0; }), "no channels"},
        {audio([](auto& f) { f.samplesPerChannel = NetworkLimits::maxAudioSamples + 1; }), "too many samples"},
        {audio([](auto& f) { f.sampleRate = 0; }), "no rate"},
        {audio([](auto& f) { f.dataLength = 2 * 16 * 4 - 4; }), "last plane short"},
        {audio([](auto& f) { f.type = omt::FrameType::metadata; }), "metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(sender->send(c.frame));
    }
    EXPECT_EQ(receiver->receive(videoAndAudio, 0), nullptr) << "nothing refused went out";
}

TEST(OmtLayer, TallyAndSuggestedQualityReachTheSender) {
    auto sender = omt::Sender::create("Omt Tally", omt::Quality::high);
    auto first = receiverFor(sender->fullAddress());
    auto second = receiverFor(sender->fullAddress());
    EXPECT_EQ(sender->connectionCount(), 2);
    EXPECT_EQ(sender->tally(), (omt::Tally{0, 0}));
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::defaultQuality);
    first->setTally({1, 0});
    EXPECT_EQ(sender->tally(), (omt::Tally{1, 0}));
    second->setTally({0, 1});
    // The sender combines what its receivers report: {1, 0} from the first and {0, 1} from the
    // second give {1, 1}.
    EXPECT_EQ(sender->tally(), (omt::Tally{1, 1}));
    first->setSuggestedQuality(omt::Quality::medium);
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::medium);
    second->setSuggestedQuality(omt::Quality::high);
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::high);
    // A receiver that goes takes its tally and its suggestion with it, so the sender falls back to
    // what the first one still asks for: {1, 0} and medium.
    second.reset();
    EXPECT_EQ(sender->tally(), (omt::Tally{1, 0}));
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::medium);
}
