/*
 * Checks how a network input turns what a sender transmits into pictures, sound, playback and
 * tally, with the typed cases run once for each protocol. A typical case connects a link, sends a
 * known pattern, waits and compares. The two waits do different jobs: eventually() only watches,
 * which leaves posted work queued so that a case can look at the state in between, while pump()
 * runs that work. Delays and ramps follow the scheduler's virtual time, which a case moves with
 * advance(). Cases that count receiver threads expect no other input of that protocol to be
 * running.
 */
#include "sources/AudioLevel.h"
#include "sources/NetworkInputRig.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The base class depends on K, so the cases and helpers have to write this-> to reach the rig's
// members.
template <class K>
class NetworkInput : public NetworkRig<K> {
protected:
    // Sends a 48 kHz stereo block of `count` frames of the audio pattern.
    static void sendBlock(typename K::Sender& sender, int count = 960, int rate = 48000, int channels = 2) {
        // A failing ASSERT leaves only this helper, not the case that called it; the case then
        // usually fails at its next wait. The default block of 960 frames at 48 kHz lasts 20 ms.
        ASSERT_TRUE(K::sendAudio(sender, patternAudio(channels, count, count), rate, channels, count));
    }
    // Waits until `count` more buffers reached the input, counting them on the
    // stream consumer's queue (which these cases do not otherwise read).
    bool waitForBuffers(typename K::Input& input, std::size_t count) {
        // The count starts at zero on each call, but buffers already waiting in the stream queue
        // are included. A case that waits for all it sent before sending more therefore gets exact
        // counts.
        std::size_t seen = 0;
        return this->pump([&] {
            seen += input.drainAudioBuffers(AudioConsumer::stream).size();
            return seen >= count;
        });
    }
};

TYPED_TEST_SUITE(NetworkInput, NetworkKinds, NetworkKindNames);

TYPED_TEST(NetworkInput, DeliversPicturesAndAudioWithTheirContentOnlyThroughTheMainThread) {
    auto link = this->connectedLink("Deliver");
    auto& input = *link.input;
    ASSERT_EQ(input.kind(), (std::is_same_v<TypeParam, Ndi> ? InputKind::ndi : InputKind::omt));
    EXPECT_TRUE(input.hasAudio());
    EXPECT_TRUE(input.followsProgramSwitching());

    // Each row has 256 bytes of picture and 32 of padding. An input that took the rows as tightly
    // packed would shift every row after the first and fail the pattern check.
    const auto picture = patternPicture(64, 36, 64 * 4 + 32, 5);
    ASSERT_TRUE(TypeParam::sendPicture(*link.sender, picture, 64, 36, 64 * 4 + 32));
    ASSERT_TRUE(TypeParam::sendAudio(*link.sender, patternAudio(1, 441, 441), 44100, 1, 441));
    // The receiver's thread queues its work; nothing reaches the input before the main
    // thread runs it.
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 1; }));
    EXPECT_FALSE(input.latestPixelBuffer());
    EXPECT_FALSE(input.latestAudioBuffer());

    int published = 0;
    QObject::connect(&input.frameBuffer(), &NDIFrameBuffer::pixelBufferChanged, [&] { ++published; });
    this->scheduler.runPending();
    const FramePtr frame = input.latestPixelBuffer();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 64);
    EXPECT_EQ(frame->height(), 36);
    EXPECT_TRUE(showsPattern(*frame, 5));
    EXPECT_EQ(input.frameBuffer().pixelBuffer(), frame) << "the views get the same frame, not a copy";
    // Called through the FrameProvider base to check the interface itself, not just the input's
    // own accessor.
    EXPECT_EQ(static_cast<const FrameProvider&>(input).currentFrame(), frame) << "so do the renderers";
    EXPECT_EQ(published, 1);

    const AudioBufferPtr audio = input.latestAudioBuffer();
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate(), 44100) << "the sender's rate is kept";
    EXPECT_EQ(audio->channelCount(), 1);
    EXPECT_EQ(audio->frameCount(), 441);
    EXPECT_TRUE(carriesAudioPattern(*audio));
    EXPECT_EQ(input.level(), audioLevel(audio.get()));
    EXPECT_GT(input.level(), 0.0f);
    // Every consumer drains the buffer once; none takes it from another.
    for (AudioConsumer consumer : allAudioConsumers) {
        // Comparing the pointers shows that the consumers share one buffer object, while each has
        // a queue of its own that its first drain empties.
        const auto drained = input.drainAudioBuffers(consumer);
        ASSERT_EQ(drained.size(), 1u);
        EXPECT_EQ(drained.front(), audio);
        EXPECT_TRUE(input.drainAudioBuffers(consumer).empty());
    }
}

// Pictures that arrive while the main thread is busy wait as one hand-over holding the
// newest picture: no queue of frames builds up, and the views get the newest at once.
TYPED_TEST(NetworkInput, ABusyMainThreadGetsOneHandOverWithTheNewestPicture) {
    auto link = this->connectedLink("Busy");
    auto& input = *link.input;
    int published = 0;
    QObject::connect(&input.frameBuffer(), &NDIFrameBuffer::pixelBufferChanged, [&] { ++published; });
    constexpr int pictures = 30;
    for (int seed = 1; seed <= pictures; ++seed) {
        ASSERT_TRUE(TypeParam::sendPicture(*link.sender, patternPicture(32, 18, 32 * 4, seed), 32, 18, 32 * 4));
        // Each picture must be counted as received before the next is sent. Otherwise one lost on
        // the way could not be told from one that the input replaced with a newer picture.
        ASSERT_TRUE(eventually([&] { return input.receivedFrameCount() == std::uint64_t(seed); }));
    }
    EXPECT_FALSE(input.latestPixelBuffer()) << "nothing before the main thread runs";
    // runPending() returns how many pieces of work it ran: 30 pictures were received, yet a single
    // piece was posted.
    EXPECT_EQ(this->scheduler.runPending(), 1) << "one hand-over for all the pictures";
    EXPECT_EQ(published, 1);
    ASSERT_TRUE(input.latestPixelBuffer());
    EXPECT_TRUE(showsPattern(*input.latestPixelBuffer(), pictures)) << "the newest one";

    // The next picture is handed over on its own.
    ASSERT_TRUE(TypeParam::sendPicture(*link.sender, patternPicture(32, 18, 32 * 4, 99), 32, 18, 32 * 4));
    // Running the first hand-over must let the input post another. If it still took one to be
    // waiting, published would stay at 1 and this wait would run out.
    ASSERT_TRUE(this->pump([&] { return published == 2; }));
    EXPECT_TRUE(showsPattern(*input.latestPixelBuffer(), 99));
}

TYPED_TEST(NetworkInput, LocalPlaybackIsSilentUntilAVolumeIsSetAndPlaysOnTheChosenDevice) {
    auto link = this->connectedLink("Playback");
    auto& input = *link.input;
    EXPECT_EQ(input.lastRequestedVolume(), 0.0f);
    EXPECT_FALSE(input.isPlayingLocally()) << "no playback before the first buffer";

    this->sendBlock(*link.sender);
    ASSERT_TRUE(this->waitForBuffers(input, 1));
    EXPECT_TRUE(input.isPlayingLocally());
    EXPECT_EQ(input.playbackVolume(), 0.0f);
    EXPECT_EQ(input.audioFormat(), (typename TypeParam::Input::AudioFormat{48000, 2}));
    this->render("out-1", 480);  // the output settles while it gathers its first blocks

    for (int i = 0; i < 2; ++i) this->sendBlock(*link.sender);
    ASSERT_TRUE(this->waitForBuffers(input, 2));
    EXPECT_EQ(this->render("out-1", 960), std::vector<float>(960, 0.0f)) << "silent at volume 0";
    EXPECT_GT(input.level(), 0.0f) << "metered all the same";

    input.setVolume(1.0f);
    EXPECT_EQ(input.playbackVolume(), 1.0f);
    const auto left = this->render("out-1", 960);
    // The second block, at full volume once the short gain ramp is over.
    for (int i = 240; i < 960; ++i) ASSERT_EQ(left[static_cast<std::size_t>(i)], patternSample(0, i)) << i;

    // Another device: the playback moves there and the first one falls silent.
    input.setOutputDevice(AudioDeviceInfo{"out-2", "Headphones", "out-2"});
    EXPECT_EQ(input.pendingOutputDevice()->uid, "out-2");
    for (int i = 0; i < 3; ++i) this->sendBlock(*link.sender);
    ASSERT_TRUE(this->waitForBuffers(input, 3));
    // Reads the right channel this time, so a swap of the two channels would show. The comparison
    // starts at frame 0: the new device must play at the volume already set, with no ramp.
    const auto there = this->render("out-2", 960, true);
    for (int i = 0; i < 960; ++i) ASSERT_EQ(there[static_cast<std::size_t>(i)], patternSample(1, i)) << i;
    EXPECT_EQ(this->render("out-1", 960), std::vector<float>(960, 0.0f));
}

TYPED_TEST(NetworkInput, ASenderThatChangesItsAudioFormatKeepsPlaying) {
    auto link = this->connectedLink("Format");
    auto& input = *link.input;
    input.setVolume(1.0f);
    this->sendBlock(*link.sender);
    ASSERT_TRUE(this->waitForBuffers(input, 1));
    this->render("out-1", 480);

    // 48 kHz stereo, then 44.1 kHz mono: the buffers keep the sender's format and the
    // playback goes on with the new one.
    for (int i = 0; i < 6; ++i) this->sendBlock(*link.sender, 882, 44100, 1);
    ASSERT_TRUE(this->waitForBuffers(input, 6));
    EXPECT_EQ(input.audioFormat(), (typename TypeParam::Input::AudioFormat{44100, 1}));
    EXPECT_EQ(input.latestAudioBuffer()->sampleRate(), 44100);
    EXPECT_EQ(input.latestAudioBuffer()->channelCount(), 1);
    EXPECT_TRUE(input.isPlayingLocally());
    // Reads the backend directly because both channels are needed from the same stretch of output;
    // render() returns one channel per call.
    const auto all = this->null->renderOutput("out-1", 4800);
    // The mono part (after the first 960 stereo frames) sounds on both channels alike.
    float loudest = 0.0f;
    // Starts 240 frames after the 960 stereo ones, which keeps the change of format out of the
    // comparison, and stops before the end of what was rendered.
    for (std::size_t i = 1200; i < 4000; ++i) {
        ASSERT_EQ(all[2 * i], all[2 * i + 1]) << i;
        loudest = std::max(loudest, std::abs(all[2 * i]));
    }
    // Two silent channels would also be equal, so the loop above proves nothing unless some sample
    // was heard.
    EXPECT_GT(loudest, 0.0f);
}

TYPED_TEST(NetworkInput, VolumeRulesDriveThePlaybackVolume) {
    // No sender and no started receiver: the volume rules need only the input and the scheduler.
    auto input = this->makeInput(TypeParam::fullName("Rules"));
    struct Step {
        const char* what;
        std::function<void(typename TypeParam::Input&)> act;
        double advance;
        float volume;
    };
    // The steps build on each other, so their order matters. The fader move takes 6 x 2.5 = 15 ms;
    // after 7.5 ms three steps are done and the volume is halfway from 1.0 to 0.5, at 0.75. The
    // fade-out of one second starts from 0.5 and is at 0.25 after half a second.
    const Step steps[] = {
        {"a new input is silent", [](auto&) {}, 0, 0.0f},
        {"setVolume applies at once", [](auto& in) { in.setVolume(1.0f); }, 0, 1.0f},
        {"a fader move ramps in 6 steps of 2.5 ms", [](auto& in) { in.setFaderGain(0.5f); }, 0.0075, 0.75f},
        {"... and ends at gain x volume", [](auto&) {}, 0.0075, 0.5f},
        {"muting silences at once", [](auto& in) { in.setMuted(true); }, 0, 0.0f},
        {"unmuting restores gain x volume", [](auto& in) { in.setMuted(false); }, 0, 0.5f},
        {"excluding silences", [](auto& in) { in.setExcludedFromMainOutput(true); }, 0, 0.0f},
        {"including restores", [](auto& in) { in.setExcludedFromMainOutput(false); }, 0, 0.5f},
        {"a fade-out halves in half its time", [](auto& in) { in.fadeOut(1.0); }, 0.5, 0.25f},
        {"... and ends silent", [](auto&) {}, 0.5, 0.0f},
        {"a zero fade-out is immediate",
         [](auto& in) {
             // The fade before this ended at zero, so the volume is raised again first; without
             // that the immediate fade-out would have nothing to silence and the check would pass
             // anyway.
             in.setVolume(1.0f);
             in.fadeOut(0.0);
         },
         0, 0.0f},
    };
    for (const auto& step : steps) {
        step.act(*input);
        // Steps with no time to pass skip the scheduler altogether, which proves that their effect
        // is immediate and not posted for later.
        if (step.advance > 0) this->scheduler.advance(step.advance);
        EXPECT_NEAR(input->playbackVolume(), step.volume, 1e-6f) << step.what;
    }
    // Muting, excluding and fading change what is heard but not the stored settings: the gain is
    // still the 0.5 of the fader move, and the requested volume the 1.0 set just before the last
    // fade.
    EXPECT_EQ(input->faderGain(), 0.5f);
    EXPECT_EQ(input->lastRequestedVolume(), 1.0f);
}

TYPED_TEST(NetworkInput, LipSyncDelayPostponesEachBufferAndNeverReordersThem) {
    auto link = this->connectedLink("Delay");
    auto& input = *link.input;
    // Each block is known by its length.
    auto sendLength = [&](int count) { this->sendBlock(*link.sender, count); };
    auto handledLengths = [&] {
        std::vector<int> lengths;
        // Draining empties the recording queue, so each call returns only the lengths handled
        // since the call before.
        for (const auto& b : input.drainAudioBuffers(AudioConsumer::recording)) lengths.push_back(b->frameCount());
        return lengths;
    };

    input.setDelayMilliseconds(120);
    sendLength(100);
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 1; }));
    this->scheduler.advance(0.119);
    EXPECT_FALSE(input.latestAudioBuffer()) << "not before its delay";
    EXPECT_EQ(input.level(), 0.0f);
    // Completes the 120 ms: 0.119 + 0.001. The buffer has to come out at its due time, not one
    // turn later.
    this->scheduler.advance(0.001);
    EXPECT_EQ(handledLengths(), std::vector<int>{100});

    // A shorter delay for a later buffer does not let it overtake an earlier one.
    input.setDelayMilliseconds(200);
    sendLength(200);
    // Waits for the block to arrive before the delay is changed, so that it is certain to have
    // been given 200 ms and not 0.
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 1; }));
    input.setDelayMilliseconds(0);
    sendLength(300);
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 2; }));
    this->scheduler.runPending();
    EXPECT_TRUE(handledLengths().empty()) << "the undelayed buffer waits for the one before it";
    // The long delay was set at 0.12 s, so the first block is due at 0.32 s. Reaching that time
    // has to release both blocks, in the order they arrived.
    this->scheduler.advance(0.2);
    EXPECT_EQ(handledLengths(), (std::vector<int>{200, 300}));

    // No delay, or a negative one: handled in the next main-thread turn.
    for (double none : {0.0, -50.0}) {
        input.setDelayMilliseconds(none);
        sendLength(400);
        std::vector<int> got;
        // Each try drains the queue, so the lengths are collected in got; a block seen in one turn
        // would otherwise be gone in the next.
        ASSERT_TRUE(this->pump([&] {
            for (int length : handledLengths()) got.push_back(length);
            return !got.empty();
        }));
        EXPECT_EQ(got, std::vector<int>{400}) << none;
    }
    // 0.12 s from the first part and 0.2 s from the second; the pump in the loop above added
    // nothing.
    EXPECT_DOUBLE_EQ(this->scheduler.now(), 0.32) << "no time passed for undelayed audio";
}

// A recording drains sound at its own ticks; it places each block by when the block was
// due, so a block that waited for the next tick is not placed a tick late.
TYPED_TEST(NetworkInput, ADrainTellsWhenTheNewestBlockWasDue) {
    auto link = this->connectedLink("Due");
    auto& input = *link.input;
    input.setDelayMilliseconds(50);
    this->sendBlock(*link.sender, 100);
    this->sendBlock(*link.sender, 200);
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 2; }));
    // Both blocks arrived at virtual time 0 and were due at 0.05 s. The drain happens at 0.08 s
    // but must report 0.05, the due time of the newest block.
    this->scheduler.advance(0.08);
    const DrainedAudio drained = input.drainAudio(AudioConsumer::recording);
    ASSERT_EQ(drained.buffers.size(), 2u);
    EXPECT_EQ(drained.buffers.back()->frameCount(), 200);
    EXPECT_DOUBLE_EQ(drained.newestArrival, 0.05);
    EXPECT_TRUE(input.drainAudio(AudioConsumer::recording).buffers.empty());
}

TYPED_TEST(NetworkInput, StopJoinsTheThreadClearsEverythingAndLateWorkNeverRestartsIt) {
    auto link = this->connectedLink("Stop");
    auto& input = *link.input;
    input.setVolume(1.0f);
    const auto picture = patternPicture(16, 16, 64, 1);
    ASSERT_TRUE(TypeParam::sendPicture(*link.sender, picture, 16, 16, 64));
    this->sendBlock(*link.sender);
    ASSERT_TRUE(this->pump([&] { return input.latestPixelBuffer() && input.isPlayingLocally(); }));
    EXPECT_EQ(threadsNamed(TypeParam::threadName), 1);

    // A picture and a buffer queued by the thread, and a delayed buffer, all still
    // waiting when the input stops.
    ASSERT_TRUE(TypeParam::sendPicture(*link.sender, picture, 16, 16, 64));
    this->sendBlock(*link.sender);
    // The pump above has already handled the first block, so the one counted here is the second.
    // It was queued without a delay; the third gets 50 ms.
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 1; }));
    input.setDelayMilliseconds(50);
    this->sendBlock(*link.sender);
    ASSERT_TRUE(eventually([&] { return input.pendingAudioCount() == 2; }));

    input.stop();
    EXPECT_FALSE(input.isReceiving());
    EXPECT_EQ(threadsNamedAfterJoin(TypeParam::threadName), 0) << "the thread has ended";
    EXPECT_EQ(link.sender->connectionCount(), 0);
    // Used twice, as stopping has to clear the state at once and the work still queued must not
    // bring any of it back.
    auto expectCleared = [&](const char* when) {
        EXPECT_FALSE(input.latestPixelBuffer()) << when;
        EXPECT_FALSE(static_cast<const FrameProvider&>(input).currentFrame()) << when;
        EXPECT_FALSE(input.frameBuffer().pixelBuffer()) << when;
        EXPECT_FALSE(input.latestAudioBuffer()) << when;
        EXPECT_EQ(input.level(), 0.0f) << when;
        for (AudioConsumer c : allAudioConsumers) EXPECT_TRUE(input.drainAudioBuffers(c).empty()) << when;
        EXPECT_FALSE(input.isPlayingLocally()) << when;
        EXPECT_FALSE(input.audioFormat()) << when;
    };
    expectCleared("after stop");
    // Goes well past the 50 ms of the delayed buffer, so that both the undelayed and the delayed
    // work come up after the stop.
    this->scheduler.advance(1.0);
    expectCleared("after the late work ran");

    // A new start receives again.
    input.startReceiver();
    ASSERT_TRUE(eventually([&] { return link.sender->connectionCount() == 1; }));
    // The pump below does not advance virtual time, so with a delay of 50 ms the new block would
    // never become due.
    input.setDelayMilliseconds(0);
    ASSERT_TRUE(TypeParam::sendPicture(*link.sender, picture, 16, 16, 64));
    this->sendBlock(*link.sender);
    ASSERT_TRUE(this->pump([&] { return input.latestPixelBuffer() && input.isPlayingLocally(); }));
    EXPECT_EQ(input.playbackVolume(), 1.0f) << "the stored volume applies to the new playback";
}

TYPED_TEST(NetworkInput, DestroyingAReceivingInputJoinsItsThreadAndDropsItsQueuedWork) {
    auto link = this->connectedLink("Destroy");
    this->sendBlock(*link.sender);
    ASSERT_TRUE(eventually([&] { return link.input->pendingAudioCount() == 1; }));
    // Drops the case's reference while a buffer is still queued. The queued work must not keep the
    // input alive, or its thread would still be there at the next check.
    link.input.reset();
    EXPECT_EQ(threadsNamedAfterJoin(TypeParam::threadName), 0);
    EXPECT_EQ(this->scheduler.runPending(), 1) << "the queued buffer runs and finds no input";
}

TYPED_TEST(NetworkInput, TallyIsSentWhenAReceiverStartsAndOnEveryChange) {
    const std::string name = uniqueSourceName("Tally");
    auto sender = TypeParam::openSender(name);
    auto input = this->makeInput(TypeParam::fullName(name));
    // Set before the start on purpose: the input has to remember the tally and send it once it has
    // a receiver. That is why this case does not use connectedLink(), which starts the receiver
    // itself.
    input->setTally(true, false);
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(false, false)) << "nothing sent without a receiver";
    input->startReceiver();
    ASSERT_TRUE(eventually([&] { return sender->connectionCount() == 1; }));
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(true, false));
    input->setTally(false, true);
    EXPECT_EQ(TypeParam::tally(*sender), std::make_pair(false, true));
    EXPECT_TRUE(input->tallyOnPreview());
    EXPECT_FALSE(input->tallyOnProgram());
}

TYPED_TEST(NetworkInput, ASourceTheLayerRefusesGivesNoReceiverAndNoThread) {
    // A name of 300 characters is one that both protocols refuse, so the start fails before any
    // connection is tried.
    auto input = this->makeInput(TypeParam::fullName(std::string(300, 'x')));
    input->startReceiver();
    EXPECT_FALSE(input->isReceiving());
    EXPECT_FALSE(input->receiver());
    EXPECT_EQ(threadsNamed(TypeParam::threadName), 0);
    input->stopReceiver();  // harmless
}

TEST(OMTStreamInput, SuggestedQualityIsSentWhenTheReceiverStartsAndWhenItChanges) {
    const std::string name = uniqueSourceName("Quality");
    ManualScheduler scheduler;
    auto sender = Omt::openSender(name);
    // This case needs no sound, so the input gets no audio engine.
    auto input = Omt::makeInput(scheduler, nullptr, Omt::fullName(name));
    EXPECT_EQ(input->suggestedQuality(), omt::Quality::defaultQuality);
    input->setSuggestedQuality(omt::Quality::high);
    input->startReceiver();
    ASSERT_TRUE(eventually([&] { return sender->connectionCount() == 1; }));
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::high);
    input->setSuggestedQuality(omt::Quality::medium);
    EXPECT_EQ(sender->suggestedQuality(), omt::Quality::medium);
}

TEST(NetworkStreamInput, ReceiverThreadNamesFitTheKernelLimit) {
    // The kernel keeps 15 bytes of a thread's name; longer names would be cut.
    EXPECT_LE(std::strlen(NDIReceiver::threadName), 15u);
    // strlen leaves out the terminating zero, as does the limit of 15. The thread counts in the
    // cases above look for these names, so a shortened one could go unnoticed there.
    EXPECT_LE(std::strlen(OMTReceiver::threadName), 15u);
}

} // namespace
