/*
 * Runs the NDI and OMT receivers against senders in the same process. A sender publishes patterned
 * pictures and audio, a receiver created from its name or address captures them on its own thread,
 * and callbacks gather the results in a Received record that the test waits on before reading.
 * Later tests cover how that thread ends: by a stop, by destruction, or late because a callback is
 * busy, and how it survives a layer that goes away. NDI work needs the layer initialised first,
 * through an NdiSession or ndi::initialize. The last test drives CaptureLoop directly.
 */
#include "sources/NDIReceiver.h"
#include "sources/OMTReceiver.h"
#include "platform/ndi/Finder.h"
#include "platform/ndi/Sender.h"
#include "platform/omt/Discovery.h"
#include "platform/omt/Sender.h"
#include "platform/NetworkTestSupport.h"

#include <future>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {
// The caller owns the source: resetting the pointer takes its name out of discovery, which the
// tests use to make a source vanish.
std::unique_ptr<ndi::Sender> ndiSender(const std::string& name) {
    ndi::SenderSettings s;
    s.name = name;
    return ndi::Sender::create(s);
}

// The buffer must hold stride x h bytes, and stride may exceed w * 4. A failed ASSERT here ends
// only this helper, so the calling test runs on and shows the loss at its own wait.
void sendNdiPicture(ndi::Sender& sender, const std::vector<std::uint8_t>& bytes, int w, int h, int stride,
                    std::uint32_t code = ndi::fourCCBGRA) {
    ndi::VideoFrame f;
    f.xres = w;
    f.yres = h;
    f.fourCC = code;
    f.frameRateN = 30000;
    f.frameRateD = 1001;
    f.data = bytes.data();
    f.lineStrideBytes = stride;
    ASSERT_TRUE(sender.sendVideo(f));
}

// Audio is planar: strideBytes is the distance from the start of one channel to the next, so 1602
// float samples without a gap need 1602 * 4 = 6408.
void sendNdiAudio(ndi::Sender& sender, const std::vector<float>& samples, int rate, int channels, int count,
                  int strideBytes) {
    ndi::AudioFrame a;
    a.sampleRate = rate;
    a.channelCount = channels;
    a.samplesPerChannel = count;
    a.data = samples.data();
    a.channelStrideBytes = strideBytes;
    ASSERT_TRUE(sender.sendAudio(a));
}

void sendOmtPicture(omt::Sender& sender, const std::vector<std::uint8_t>& bytes, int w, int h, int stride) {
    omt::MediaFrame f;
    f.type = omt::FrameType::video;
    f.codec = omt::codecBGRA;
    f.width = w;
    f.height = h;
    f.stride = stride;
    f.frameRateN = 24000;
    f.frameRateD = 1001;
    f.data = bytes.data();
    f.dataLength = static_cast<int>(bytes.size());
    ASSERT_TRUE(sender.send(f));
}

// No channel stride is passed, so the planes must lie back to back: channel k starts at float k *
// count.
void sendOmtAudio(omt::Sender& sender, const std::vector<float>& samples, int rate, int channels, int count) {
    omt::MediaFrame f;
    f.type = omt::FrameType::audio;
    f.codec = omt::codecFPA1;
    f.sampleRate = rate;
    f.channels = channels;
    f.samplesPerChannel = count;
    f.data = samples.data();
    f.dataLength = static_cast<int>(samples.size() * sizeof(float));
    ASSERT_TRUE(sender.send(f));
}

// A new finder is made on each call, so the list reflects the sources at that moment. If no finder
// can be created the list is empty.
std::vector<std::string> ndiNames() {
    std::vector<std::string> out;
    auto finder = ndi::Finder::create({});
    if (finder)
        for (auto& s : finder->currentSources()) out.push_back(s.ndiName);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
} // namespace

TEST(NDIReceiver, ReceivesFramesAndAudioOfAFoundSenderOnItsOwnThreadAndSendsTallyBack) {
    NdiSession session;
    auto sender = ndiSender("Studio Cam");
    ASSERT_TRUE(sender);
    ASSERT_TRUE(contains(ndiNames(), sender->fullName()));

    Received got;
    auto receiver = NDIReceiver::create(sender->fullName(), ndi::Bandwidth::highest, got.frameCallback(),
                                        got.audioCallback());
    ASSERT_TRUE(receiver);
    // Read without waiting, so create must have connected to the sender before it returns.
    EXPECT_EQ(sender->connectionCount(), 1);

    // 37 pixels take 148 bytes and the stride is 153, so a copy that took the rows as packed would
    // shift every row after the first by 5 more bytes.
    const auto first = patternPicture(37, 11, 37 * 4 + 5, 1);    // odd stride
    const auto second = patternPicture(64, 8, 64 * 4, 2);        // the frame's own stride
    sendNdiPicture(*sender, first, 37, 11, 37 * 4 + 5);
    const auto stereo = patternAudio(2, 1602, 1602);
    sendNdiAudio(*sender, stereo, 48000, 2, 1602, 6408);
    sendNdiPicture(*sender, second, 64, 8, 64 * 4);
    const auto mono = patternAudio(1, 441, 441);
    sendNdiAudio(*sender, mono, 44100, 1, 441, 441 * 4);

    // The callbacks run on the receiver's thread, so the vectors must not be indexed until both
    // pictures and both audio blocks are in.
    ASSERT_TRUE(got.waitFor([](const Received& r) { return r.frames.size() == 2 && r.audio.size() == 2; }));
    EXPECT_EQ(got.frames[0]->width(), 37);
    EXPECT_EQ(got.frames[0]->height(), 11);
    EXPECT_TRUE(showsPattern(*got.frames[0], 1));
    EXPECT_EQ(got.frames[1]->width(), 64);
    EXPECT_TRUE(showsPattern(*got.frames[1], 2));
    EXPECT_EQ(got.audio[0]->sampleRate(), 48000);
    EXPECT_EQ(got.audio[0]->channelCount(), 2);
    EXPECT_EQ(got.audio[0]->frameCount(), 1602);
    EXPECT_TRUE(carriesAudioPattern(*got.audio[0]));
    EXPECT_EQ(got.audio[1]->sampleRate(), 44100) << "the source's own rate is kept";
    EXPECT_EQ(got.audio[1]->channelCount(), 1);
    EXPECT_TRUE(carriesAudioPattern(*got.audio[1]));
    for (const auto& name : got.threadNames) EXPECT_EQ(name, "NDIRecv.capture");
    // Linux keeps at most 15 characters of a thread name; a longer one could not be set, and the
    // lookups by name would find nothing.
    EXPECT_LE(std::string(NDIReceiver::threadName).size(), 15u);

    ASSERT_TRUE(receiver->recvInstance());
    // Tally flows against the media, from receiver to sender. Both one-sided values are tried, so
    // swapped flags would show.
    receiver->recvInstance()->setTally({true, false});
    EXPECT_EQ(sender->tally(), (ndi::Tally{true, false}));
    receiver->recvInstance()->setTally({false, true});
    EXPECT_EQ(sender->tally(), (ndi::Tally{false, true}));

    // Copied first, because the name is still needed for the lookup after the sender is gone.
    const std::string name = sender->fullName();
    sender.reset();
    EXPECT_FALSE(contains(ndiNames(), name)) << "the source is gone with its sender";
    // Losing the source ends the connection but not the capture thread, which goes on until stop
    // is called.
    EXPECT_FALSE(receiver->recvInstance()->isConnected());
    EXPECT_TRUE(receiver->isRunning());
    EXPECT_TRUE(receiver->stop());
}

TEST(NDIReceiver, DropsOpaqueXBytesAndFollowsASizeChange) {
    NdiSession session;
    auto sender = ndiSender("Resizing Cam");
    Received got;
    auto receiver = NDIReceiver::create(sender->fullName(), ndi::Bandwidth::highest, got.frameCallback(),
                                        got.audioCallback());
    const auto small = patternPicture(5, 5, 20, 3);
    const auto large = patternPicture(300, 2, 1208, 4);
    // The fourth byte of a BGRX pixel is no alpha, yet the pattern fills it, so the frame must
    // carry 255 there instead. The next picture changes size in mid-stream, with 1208 - 300 * 4 =
    // 8 bytes of padding per row.
    sendNdiPicture(*sender, small, 5, 5, 20, ndi::fourCCBGRX);
    sendNdiPicture(*sender, large, 300, 2, 1208);
    ASSERT_TRUE(got.waitFor([](const Received& r) { return r.frames.size() == 2; }));
    EXPECT_TRUE(showsPattern(*got.frames[0], 3, /*opaque*/ true));
    EXPECT_EQ(got.frames[1]->width(), 300);
    EXPECT_TRUE(showsPattern(*got.frames[1], 4));
}

TEST(NDIReceiver, ARefusedReceiverHasNoThread) {
    Received got;
    // This call has to come before the NdiSession below, since it relies on the layer being down.
    // The later NDI refusal happens with the layer up and is due to the empty name alone.
    EXPECT_FALSE(NDIReceiver::create("HOST (Anything)", ndi::Bandwidth::highest, got.frameCallback(),
                                     got.audioCallback()))
        << "the layer is not initialised";
    NdiSession session;
    EXPECT_FALSE(NDIReceiver::create("", ndi::Bandwidth::highest, got.frameCallback(), got.audioCallback()));
    EXPECT_EQ(threadsNamed(NDIReceiver::threadName), 0);
    EXPECT_FALSE(OMTReceiver::create("", got.frameCallback(), got.audioCallback()));
    EXPECT_EQ(threadsNamed(OMTReceiver::threadName), 0);
}

TEST(OMTReceiver, ReceivesFramesAndAudioOnItsOwnThreadAndSendsTallyAndQualityBack) {
    auto sender = omt::Sender::create("Omt Cam", omt::Quality::high);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(contains(omt::discoveryAddresses(), sender->fullAddress()));

    Received got;
    auto receiver = OMTReceiver::create(sender->fullAddress(), got.frameCallback(), got.audioCallback());
    ASSERT_TRUE(receiver);
    // The stride is 77 bytes for 76 bytes of pixels, so rows after the first do not all start on a
    // multiple of 4.
    const auto picture = patternPicture(19, 7, 19 * 4 + 1, 6);
    sendOmtPicture(*sender, picture, 19, 7, 19 * 4 + 1);
    const auto samples = patternAudio(2, 960, 960);
    sendOmtAudio(*sender, samples, 48000, 2, 960);

    ASSERT_TRUE(got.waitFor([](const Received& r) { return r.frames.size() == 1 && r.audio.size() == 1; }));
    EXPECT_EQ(got.frames[0]->width(), 19);
    EXPECT_TRUE(showsPattern(*got.frames[0], 6));
    EXPECT_EQ(got.audio[0]->channelCount(), 2);
    EXPECT_EQ(got.audio[0]->frameCount(), 960);
    EXPECT_TRUE(carriesAudioPattern(*got.audio[0])) << "plane 2 comes from the 961st float on";
    for (const auto& name : got.threadNames) EXPECT_EQ(name, "OMTRecv.capture");
    EXPECT_LE(std::string(OMTReceiver::threadName).size(), 15u);

    receiver->recvInstance()->setTally({0, 1});
    // Differs from the quality the sender was created with, so the check below cannot pass on the
    // initial value.
    receiver->recvInstance()->setSuggestedQuality(omt::Quality::medium);
    EXPECT_EQ(sender->tally(), (omt::Tally{0, 1}));
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::medium);

    const std::string address = sender->fullAddress();
    sender.reset();
    EXPECT_FALSE(contains(omt::discoveryAddresses(), address));
    EXPECT_TRUE(receiver->stop());
}

TEST(NetworkReceivers, StopCutsTheWaitingCaptureShortAndJoinsEveryThread) {
    NdiSession session;
    auto ndiOut = ndiSender("Quiet Ndi");
    auto omtOut = omt::Sender::create("Quiet Omt", omt::Quality::high);
    Received got;
    std::vector<std::unique_ptr<NDIReceiver>> ndiReceivers;
    std::vector<std::unique_ptr<OMTReceiver>> omtReceivers;
    for (int i = 0; i < 3; ++i) {
        ndiReceivers.push_back(NDIReceiver::create(ndiOut->fullName(), ndi::Bandwidth::highest,
                                                   got.frameCallback(), got.audioCallback()));
        omtReceivers.push_back(OMTReceiver::create(omtOut->fullAddress(), got.frameCallback(), got.audioCallback()));
    }
    // Threads start asynchronously. Without this wait a stop could reach a thread that has not
    // begun to capture, and the counts of 0 further down would prove little.
    ASSERT_TRUE(eventually([] {
        return threadsNamed(NDIReceiver::threadName) == 3 && threadsNamed(OMTReceiver::threadName) == 3;
    }));
    // Nothing is sent, so every thread waits in a capture of up to 1000 ms; a limit
    // well below that shows the wait is cut short.
    const auto limit = std::chrono::milliseconds(NDIReceiver::captureTimeoutMs / 2);
    // The receivers are stopped one after another and each gets the full limit, so a slow one does
    // not use up the time of the next.
    for (auto& r : ndiReceivers) EXPECT_TRUE(r->stop(limit));
    for (auto& r : omtReceivers) EXPECT_TRUE(r->stop(limit));
    EXPECT_EQ(threadsNamedAfterJoin(NDIReceiver::threadName), 0);
    EXPECT_EQ(threadsNamedAfterJoin(OMTReceiver::threadName), 0);
    for (auto& r : ndiReceivers) EXPECT_FALSE(r->isRunning());
    EXPECT_EQ(ndiOut->connectionCount(), 3) << "stopped receivers still exist until destroyed";
    // Stopping ends the thread, while destruction is what releases the connection; hence the count
    // drops from 3 to 0 only here.
    ndiReceivers.clear();
    omtReceivers.clear();
    EXPECT_EQ(ndiOut->connectionCount(), 0);
    EXPECT_EQ(omtOut->connectionCount(), 0);
}

TEST(NetworkReceivers, DestroyingAReceiverStopsAndJoinsItsThread) {
    NdiSession session;
    auto sender = ndiSender("Dropped");
    Received got;
    auto receiver =
        NDIReceiver::create(sender->fullName(), ndi::Bandwidth::highest, got.frameCallback(), got.audioCallback());
    // The thread must be seen alive first, or finding none after the reset would say nothing about
    // the join.
    ASSERT_TRUE(eventually([] { return threadsNamed(NDIReceiver::threadName) == 1; }));
    receiver.reset();
    EXPECT_EQ(threadsNamedAfterJoin(NDIReceiver::threadName), 0);
    EXPECT_EQ(sender->connectionCount(), 0);
}

TEST(NetworkReceivers, StopGivesUpAtItsLimitOnABusyCallbackAndTheThreadEndsByItself) {
    NdiSession session;
    auto sender = ndiSender("Busy");
    std::promise<void> entered, release;
    // A shared future can be copied, so the lambda that captures it by value stays copyable too.
    auto releaseFuture = release.get_future().share();
    std::atomic<int> calls{0};
    auto receiver = NDIReceiver::create(
        sender->fullName(), ndi::Bandwidth::highest,
        [&, releaseFuture](FramePtr) {
            // Only the first call blocks. A second set_value on the same promise would throw, so
            // later calls must just be counted.
            if (calls++ == 0) {
                entered.set_value();
                releaseFuture.wait();
            }
        },
        nullptr);
    const auto bytes = patternPicture(4, 4, 16, 0);
    sendNdiPicture(*sender, bytes, 4, 4, 16);
    // From here on the capture thread is known to sit inside the callback. The time limit keeps a
    // picture that never arrives from hanging the test.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    sendNdiPicture(*sender, bytes, 4, 4, 16);  // waiting when the stop comes

    // A stop that runs out of time returns false and leaves the thread alone, but its request
    // stands: once the callback returns, the loop ends without taking the queued second picture.
    EXPECT_FALSE(receiver->stop(30ms)) << "the callback still runs";
    EXPECT_TRUE(receiver->isRunning());
    release.set_value();
    EXPECT_TRUE(eventually([&] { return !receiver->isRunning(); }));
    EXPECT_EQ(calls.load(), 1) << "no capture after the stop was asked for";
    EXPECT_TRUE(eventually([] { return threadsNamed(NDIReceiver::threadName) == 0; }));
    receiver.reset();
    EXPECT_EQ(sender->connectionCount(), 0);
}

TEST(NetworkReceivers, ACaptureThatFailsAtOnceBacksOffAndRecoversWhenTheLayerReturns) {
    // Called directly instead of through an NdiSession, because the layer has to go down and come
    // back while the receiver lives.
    ndi::initialize();
    auto sender = ndiSender("Flaky");
    Received got;
    auto receiver =
        NDIReceiver::create(sender->fullName(), ndi::Bandwidth::highest, got.frameCallback(), got.audioCallback());
    ASSERT_TRUE(receiver);
    ndi::destroy();  // every capture now fails at once

    const auto before = receiver->captureTurnCount();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(100ms);
    // The turns are read before the elapsed time, so the time covers the whole count and a delay
    // between the two lines can only loosen the bound.
    const auto turns = receiver->captureTurnCount() - before;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // With a pause of 10 ms, 100 ms allow 100 / 10 + 2 = 12 turns; the 2 spare ones cover turns at
    // either edge of the measured span.
    const auto allowed = static_cast<std::uint64_t>(elapsed / CaptureLoop::backoff) + 2;
    EXPECT_LE(turns, allowed) << "a failing capture pauses at least 10 ms between tries";
    EXPECT_GE(turns, 1u);

    ndi::initialize();
    // The old sender is released before another takes the same name. The receiver is not
    // recreated: it has to find the new source by that name on its own.
    sender.reset();
    sender = ndiSender("Flaky");
    const auto bytes = patternPicture(3, 3, 12, 9);
    sendNdiPicture(*sender, bytes, 3, 3, 12);
    EXPECT_TRUE(got.waitFor([](const Received& r) { return r.frames.size() == 1; }));
    EXPECT_TRUE(receiver->stop());
    receiver.reset();
    sender.reset();
    ndi::destroy();
}

TEST(CaptureLoop, PausesAfterFailedOrInstantIdleTurnsAndCanBeStoppedFromItsOwnTurn) {
    struct Case {
        CaptureLoop::Turn turn;
        const char* what;
    };
    const Case cases[] = {{CaptureLoop::Turn::failed, "failed turns"},
                          {CaptureLoop::Turn::idle, "idle turns that return at once"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> turns{0};
        // The callable refers to turns and c by reference, so both must outlive the loop's thread;
        // the stop at the end of each pass sees to that.
        CaptureLoop loop("kalmo.test.loop", [&] {
            ++turns;
            return c.turn;
        }, nullptr);
        loop.start();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(60ms);
        const int seen = turns.load();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(loop.stop(1s));
        EXPECT_GE(seen, 1);
        // For 60 ms and a 10 ms pause this allows 60 / 10 + 2 = 8 turns, where a loop without a
        // pause would run up far more.
        EXPECT_LE(seen, static_cast<int>(elapsed / CaptureLoop::backoff) + 2);
    }

    std::promise<void> done;
    CaptureLoop* self = nullptr;
    auto loop = std::make_unique<CaptureLoop>("kalmo.test.self", [&] {
        // A thread that joined itself would never finish, so stop has to notice that it is called
        // from the loop's own thread and return without joining.
        EXPECT_TRUE(self->stop(1s)) << "stopping from the loop's own turn does not wait for itself";
        done.set_value();
        return CaptureLoop::Turn::delivered;
    }, nullptr);
    // The address exists only after construction, and it must be stored before start, or the first
    // turn could call through null.
    self = loop.get();
    loop->start();
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    // The promise is fulfilled inside the turn, which still has to return, so the end of the loop
    // is polled for.
    EXPECT_TRUE(eventually([&] { return !loop->isRunning(); }));
    loop.reset();

    // Destroyed from its own turn, the loop lets its thread end by itself.
    std::promise<void> destroyed;
    std::unique_ptr<CaptureLoop> owned;
    std::mutex ownedMutex;
    // Held until start has returned. The first turn waits on this mutex, so it cannot destroy the
    // loop while start is still working on it.
    std::unique_lock hold(ownedMutex);
    owned = std::make_unique<CaptureLoop>("kalmo.test.drop", [&] {
        {
            std::lock_guard lock(ownedMutex);
            // The turn goes on using its captures after this reset, so the loop must keep the
            // callable alive until the turn returns.
            owned.reset();
        }
        destroyed.set_value();
        return CaptureLoop::Turn::delivered;
    }, nullptr);
    owned->start();
    hold.unlock();
    ASSERT_EQ(destroyed.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(eventually([] { return threadsNamed("kalmo.test.drop") == 0; }));
}
