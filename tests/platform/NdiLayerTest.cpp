/*
 * Checks the ndi layer from the outside: the initialize count, the finder, and frames and tally
 * passing between a Sender and Receivers in the same process. Apart from the first test, each one
 * holds an NdiSession, declared first so that it is destroyed after the objects that need the
 * layer. Senders are reached by their full name, and a receiver opened on that name gets its
 * frames through capture. Refused input is checked by the return value, and in the bounds test
 * also by an empty capture afterwards.
 */
#include "platform/ndi/Finder.h"
#include "platform/ndi/Library.h"
#include "platform/ndi/Receiver.h"
#include "platform/ndi/Sender.h"
#include "platform/NetworkTestSupport.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
// Gives null when the layer refuses the name or is not initialised; the tests rely on that result.
std::unique_ptr<ndi::Sender> makeSender(const std::string& name) {
    ndi::SenderSettings s;
    s.name = name;
    return ndi::Sender::create(s);
}

std::vector<std::string> names(const std::vector<ndi::Source>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.ndiName);
    return out;
}

ndi::ReceiverSettings settingsFor(const std::string& fullName,
                                  ndi::Bandwidth bandwidth = ndi::Bandwidth::highest) {
    ndi::ReceiverSettings s;
    s.sourceName = fullName;
    s.bandwidth = bandwidth;
    return s;
}

// The frame only points into bytes, so the vector has to live until the frame has been sent. The
// sizes are not checked against it, which lets a test describe a picture that the vector does not
// hold. A height of 0 makes the aspect ratio a floating-point infinity, not a trap.
ndi::VideoFrame bgraFrame(const std::vector<std::uint8_t>& bytes, int w, int h, int stride) {
    ndi::VideoFrame f;
    f.xres = w;
    f.yres = h;
    f.fourCC = ndi::fourCCBGRA;
    f.frameRateN = 25;
    f.frameRateD = 1;
    f.pictureAspectRatio = static_cast<float>(w) / static_cast<float>(h);
    f.timecode = ndi::timecodeSynthesize;
    f.data = bytes.data();
    f.lineStrideBytes = stride;
    return f;
}
} // namespace

TEST(NdiLayer, WorksOnlyBetweenMatchingInitializeAndDestroyCalls) {
    // Needs a count of zero at the start, so other tests in the process must pair their calls.
    // This test ends at zero too.
    ASSERT_FALSE(ndi::isInitialized());
    EXPECT_FALSE(ndi::Finder::create({}));
    EXPECT_FALSE(makeSender("Nobody"));
    EXPECT_FALSE(ndi::Receiver::create(settingsFor(ndi::fullSourceName("Nobody"))));
    ASSERT_TRUE(ndi::initialize());
    // The second call raises the count to 2, so the first destroy leaves the layer usable and the
    // second one ends it.
    ASSERT_TRUE(ndi::initialize());
    ndi::destroy();
    EXPECT_TRUE(ndi::isInitialized()) << "one initialize is still unmatched";
    EXPECT_TRUE(ndi::Finder::create({}));
    ndi::destroy();
    EXPECT_FALSE(ndi::isInitialized());
    ndi::destroy();  // an extra destroy does not go below zero
    // Had the extra destroy taken the count to -1, this call would only bring it back to 0 and the
    // next check would fail.
    ASSERT_TRUE(ndi::initialize());
    EXPECT_TRUE(ndi::isInitialized());
    ndi::destroy();
}

TEST(NdiLayer, FinderListsASenderUnderItsFullNameUntilTheSenderIsDestroyed) {
    NdiSession session;
    // Created before the sender, so the later checks show that the list follows senders as they
    // come and go.
    auto finder = ndi::Finder::create({});
    ASSERT_TRUE(finder);
    EXPECT_TRUE(finder->currentSources().empty());
    auto sender = makeSender("Kalmo Output 1");
    ASSERT_TRUE(sender);
    const std::string full = ndi::machineName() + " (Kalmo Output 1)";
    EXPECT_EQ(sender->fullName(), full);
    EXPECT_EQ(names(finder->currentSources()), std::vector<std::string>{full});
    EXPECT_FALSE(makeSender("Kalmo Output 1")) << "the name is taken while the sender lives";

    ndi::FinderSettings remoteOnly;
    // The sender runs on this machine, so a finder without local sources must not list it even
    // though it is alive.
    remoteOnly.showLocalSources = false;
    EXPECT_TRUE(ndi::Finder::create(remoteOnly)->currentSources().empty());

    sender.reset();
    EXPECT_TRUE(finder->currentSources().empty());
}

TEST(NdiLayer, RefusesReceiversAndSendersWithUnusableSettings) {
    NdiSession session;
    EXPECT_FALSE(ndi::Receiver::create(settingsFor("")));
    EXPECT_FALSE(ndi::Receiver::create(settingsFor(std::string(NetworkLimits::maxNameBytes + 1, 'n'))));
    // 42 is not one of the Bandwidth values; the cast stands for a setting that arrives as a bare
    // number.
    EXPECT_FALSE(ndi::Receiver::create(settingsFor("X (Y)", static_cast<ndi::Bandwidth>(42))));
    EXPECT_FALSE(makeSender(""));
    EXPECT_FALSE(makeSender(std::string(NetworkLimits::maxNameBytes + 1, 's')));
    EXPECT_TRUE(ndi::Receiver::create(settingsFor("X (Not there yet)"))) << "a receiver may wait for its source";
}

TEST(NdiLayer, DeliversVideoWithItsStrideAndExactRateAndAudioWithItsLayout) {
    NdiSession session;
    auto sender = makeSender("Layer Round Trip");
    auto receiver = ndi::Receiver::create(settingsFor(sender->fullName()));
    ASSERT_TRUE(sender && receiver);
    EXPECT_TRUE(receiver->isConnected());

    struct Rate {
        int n, d;
    };
    // The fractional rates would not survive a trip through a rounded frames-per-second value:
    // 30000/1001 is about 29.97.
    const Rate rates[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}, {25, 1}, {50, 1}};
    // A stride of 91 bytes, 84 of pixels and 7 of padding, is not a multiple of 4. It must arrive
    // unchanged, with all 91 x 9 = 819 bytes, padding included.
    const auto bytes = patternPicture(21, 9, 21 * 4 + 7, 5);
    for (const auto& rate : rates) {
        auto f = bgraFrame(bytes, 21, 9, 21 * 4 + 7);
        f.frameRateN = rate.n;
        f.frameRateD = rate.d;
        ASSERT_TRUE(sender->sendVideo(f));
        ndi::VideoFrame got;
        ASSERT_EQ(receiver->capture(&got, nullptr, 1000), ndi::FrameType::video);
        EXPECT_EQ(got.frameRateN, rate.n) << "rates are kept exact";
        EXPECT_EQ(got.frameRateD, rate.d);
        EXPECT_EQ(got.xres, 21);
        EXPECT_EQ(got.yres, 9);
        EXPECT_EQ(got.lineStrideBytes, 21 * 4 + 7);
        EXPECT_EQ(got.dataSizeBytes, bytes.size());
        EXPECT_EQ(got.fourCC, ndi::fourCCBGRA);
        EXPECT_EQ(got.timecode, ndi::timecodeSynthesize);
        EXPECT_EQ(0, std::memcmp(got.data, bytes.data(), bytes.size()));
        // Each captured frame is handed back before the next capture reuses got; the cleared
        // pointer shows that it no longer refers to the payload.
        receiver->freeVideo(got);
        EXPECT_EQ(got.data, nullptr);
    }

    // Planes start 500 floats apart but hold 480 samples. The buffer ends with the last sample of
    // the second plane, at 500 + 480 = 980 floats or 3920 bytes, so copying two full strides of
    // 2000 bytes would read past it.
    const auto samples = patternAudio(2, 480, 500);
    ndi::AudioFrame a;
    a.sampleRate = 48000;
    a.channelCount = 2;
    a.samplesPerChannel = 480;
    a.data = samples.data();
    a.channelStrideBytes = 500 * 4;
    ASSERT_TRUE(sender->sendAudio(a));
    ndi::AudioFrame gotAudio;
    ASSERT_EQ(receiver->capture(nullptr, &gotAudio, 1000), ndi::FrameType::audio);
    EXPECT_EQ(gotAudio.sampleRate, 48000);
    EXPECT_EQ(gotAudio.channelCount, 2);
    EXPECT_EQ(gotAudio.samplesPerChannel, 480);
    EXPECT_EQ(gotAudio.channelStrideBytes, 2000);
    EXPECT_EQ(gotAudio.dataSizeBytes, samples.size() * sizeof(float)) << "nothing past the last plane is read";
    // Index 979 is the final float of the buffer, so this shows that the second plane arrived to
    // its end.
    EXPECT_EQ(gotAudio.data[500 + 479], patternSample(1, 479));
    receiver->freeAudio(gotAudio);

    EXPECT_EQ(receiver->capture(nullptr, nullptr, 0), ndi::FrameType::none);
}

TEST(NdiLayer, SenderRefusesFramesWithSizesOutOfBoundsWithoutReadingThem) {
    NdiSession session;
    auto sender = makeSender("Refusing");
    auto receiver = ndi::Receiver::create(settingsFor(sender->fullName()));
    // Only 256 bytes exist, so the sizes in the table have to be refused before any pixel is
    // touched.
    const auto bytes = patternPicture(8, 8, 32, 1);
    const int big = NetworkLimits::maxVideoExtent + 1;
    struct VideoCase {
        int w, h, stride;
        std::uint32_t fourCC;
        bool withData;
        const char* what;
    };
    // A row of 8 BGRA pixels takes 32 bytes, which makes 31 the largest stride that is too short.
    // The upper limits are passed by the smallest step: one pixel for the extents, 4 bytes for the
    // stride.
    const VideoCase videoCases[] = {
        {8, 8, 32, ndi::fourCCBGRA, false, "no data"},
        {0, 8, 32, ndi::fourCCBGRA, true, "zero width"},
        {8, 0, 32, ndi::fourCCBGRA, true, "zero height"},
        {8, 8, 31, ndi::fourCCBGRA, true, "stride shorter than a row"},
        {big, 8, 32, ndi::fourCCBGRA, true, "too wide"},
        {8, big, 32, ndi::fourCCBGRA, true, "too tall"},
        {8, 8, NetworkLimits::maxLineStride + 4, ndi::fourCCBGRA, true, "stride too wide"},
        {8, 8, 32, ndi::fourCCH264, true, "compressed data as a full frame"},
    };
    for (const auto& c : videoCases) {
        SCOPED_TRACE(c.what);
        auto f = bgraFrame(bytes, c.w, c.h, c.stride);
        f.fourCC = c.fourCC;
        if (!c.withData) f.data = nullptr;
        EXPECT_FALSE(sender->sendVideo(f));
    }
    const auto samples = patternAudio(2, 16, 16);
    struct AudioCase {
        int rate, channels, count, stride;
        const char* what;
    };
    // 16 float samples need 64 bytes, so 60 makes the second plane start inside the first. 66 is
    // long enough but does not divide by 4. In the row with too many samples the stride grows
    // along with the count, so that the count alone is at fault.
    const AudioCase audioCases[] = {
        {48000, 0, 16, 64, "no channels"},
        {48000, NetworkLimits::maxAudioChannels + 1, 16, 64, "too many channels"},
        {48000, 2, 0, 64, "no samples"},
        {48000, 1, NetworkLimits::maxAudioSamples + 1, (NetworkLimits::maxAudioSamples + 1) * 4, "too many samples"},
        {0, 2, 16, 64, "no rate"},
        {NetworkLimits::maxSampleRate + 1, 2, 16, 64, "rate too high"},
        {48000, 2, 16, 60, "planes overlap"},
        {48000, 2, 16, 66, "stride not a whole number of floats"},
    };
    for (const auto& c : audioCases) {
        SCOPED_TRACE(c.what);
        ndi::AudioFrame a;
        a.sampleRate = c.rate;
        a.channelCount = c.channels;
        a.samplesPerChannel = c.count;
        a.channelStrideBytes = c.stride;
        a.data = samples.data();
        EXPECT_FALSE(sender->sendAudio(a));
    }
    // Both kinds are asked for, so a refused frame of either kind that was queued anyway would
    // show up here.
    ndi::VideoFrame v;
    ndi::AudioFrame a;
    EXPECT_EQ(receiver->capture(&v, &a, 0), ndi::FrameType::none) << "nothing refused went out";
}

TEST(NdiLayer, TallyOfTheReceiversReachesTheSender) {
    NdiSession session;
    auto sender = makeSender("Tally Cam");
    auto program = ndi::Receiver::create(settingsFor(sender->fullName()));
    auto preview = ndi::Receiver::create(settingsFor(sender->fullName()));
    EXPECT_EQ(sender->connectionCount(), 2);
    EXPECT_EQ(sender->tally(), (ndi::Tally{false, false}));
    EXPECT_TRUE(program->setTally({true, false}));
    EXPECT_EQ(sender->tally(), (ndi::Tally{true, false}));
    // The sender's tally combines its receivers: {true, false} and {false, true} give {true,
    // true}.
    preview->setTally({false, true});
    EXPECT_EQ(sender->tally(), (ndi::Tally{true, true}));
    program->setTally({false, false});
    EXPECT_EQ(sender->tally(), (ndi::Tally{false, true}));
    // Program has already cleared its tally, so the preview flag can only go away with the
    // receiver that set it.
    preview.reset();
    EXPECT_EQ(sender->tally(), (ndi::Tally{false, false}));
}

TEST(NdiLayer, AudioOnlyAndMetadataOnlyReceiversGetNoPictures) {
    NdiSession session;
    auto sender = makeSender("Bandwidths");
    auto audioOnly = ndi::Receiver::create(settingsFor(sender->fullName(), ndi::Bandwidth::audioOnly));
    auto metadataOnly = ndi::Receiver::create(settingsFor(sender->fullName(), ndi::Bandwidth::metadataOnly));
    const auto bytes = patternPicture(4, 4, 16, 0);
    const auto samples = patternAudio(1, 8, 8);
    // Video goes out first, so the audio-only receiver would capture it first if pictures were
    // queued for it.
    ASSERT_TRUE(sender->sendVideo(bgraFrame(bytes, 4, 4, 16)));
    ndi::AudioFrame a;
    a.sampleRate = 48000;
    a.channelCount = 1;
    a.samplesPerChannel = 8;
    a.channelStrideBytes = 32;
    a.data = samples.data();
    ASSERT_TRUE(sender->sendAudio(a));
    ndi::VideoFrame v;
    ndi::AudioFrame got;
    EXPECT_EQ(audioOnly->capture(&v, &got, 0), ndi::FrameType::audio);
    EXPECT_EQ(audioOnly->capture(&v, &got, 0), ndi::FrameType::none);
    EXPECT_EQ(metadataOnly->capture(&v, &got, 0), ndi::FrameType::none);
}

TEST(NdiLayer, CompressedPacketsAreCheckedAndAKeyFrameAnswersTheKeyFrameRequest) {
    NdiSession session;
    auto sender = makeSender("HX Out");
    EXPECT_FALSE(sender->isKeyframeRequired());
    auto receiver = ndi::Receiver::create(settingsFor(sender->fullName()));
    EXPECT_TRUE(sender->isKeyframeRequired()) << "a receiver connected";

    const std::vector<std::uint8_t> data(100, 0x42), extra(12, 0x43);
    // Builds the header alone. The sizes it announces are independent of the blocks sent later,
    // which lets a case announce more than it delivers.
    auto packet = [&](std::uint32_t flags, std::uint32_t dataSize, std::uint32_t extraSize,
                      std::uint32_t version = ndi::CompressedPacketHeader::byteSize) {
        ndi::CompressedPacketHeader h;
        h.version = version;
        h.flags = flags;
        h.dataSize = dataSize;
        h.extraDataSize = extraSize;
        std::vector<std::uint8_t> bytes(ndi::CompressedPacketHeader::byteSize);
        h.write(bytes.data());
        return bytes;
    };
    ndi::VideoFrame frame;
    frame.xres = 640;
    frame.yres = 360;
    frame.fourCC = ndi::fourCCH264;
    frame.frameRateN = 30000;
    frame.frameRateD = 1001;

    struct Case {
        std::vector<std::uint8_t> header;
        bool withExtra;
        bool accepted;
        const char* what;
    };
    // The data block is 100 bytes and the extra block 12. An announced 101 exceeds what follows
    // the header, and the 40 takes the place of the header's own size in the version field. The
    // key frame comes last, so that the check after the loop sees its effect.
    const Case cases[] = {
        {packet(0, 100, 0), false, true, "a delta frame"},
        {packet(0, 101, 0), false, false, "data size larger than the data"},
        {packet(0, 100, 12), false, false, "extra data announced but missing"},
        {packet(0, 100, 0, 40), false, false, "unknown header size"},
        {packet(1, 100, 12), true, true, "a key frame with its parameter sets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Blocks hold pointers only; the header, data and extra vectors must outlive the send. An
        // empty block with a null pointer closes the list.
        std::vector<ndi::ScatterBlock> blocks{{c.header.data(), c.header.size()}, {data.data(), data.size()}};
        if (c.withExtra) blocks.push_back({extra.data(), extra.size()});
        blocks.push_back({nullptr, 0});
        EXPECT_EQ(sender->sendVideoScatter(frame, blocks), c.accepted);
    }
    EXPECT_FALSE(sender->isKeyframeRequired()) << "the key frame answered the request";
    auto h = packet(0, 4, 0);
    // Offers 20 bytes of the header and nothing more, so its fields cannot all be read.
    std::vector<ndi::ScatterBlock> tooShort{{h.data(), 20}, {nullptr, 0}};
    EXPECT_FALSE(sender->sendVideoScatter(frame, tooShort)) << "shorter than a header";
    frame.fourCC = ndi::fourCCBGRA;
    // The header announces 4 bytes and 4 follow, so the sizes agree and only the BGRA format is
    // left as a reason to refuse.
    std::vector<ndi::ScatterBlock> fine{{h.data(), h.size()}, {data.data(), 4}, {nullptr, 0}};
    EXPECT_FALSE(sender->sendVideoScatter(frame, fine)) << "a scatter send is compressed video only";
}
