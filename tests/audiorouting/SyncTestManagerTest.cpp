/*
 * Drives the sync measurement by hand on virtual time and checks what it reports: the delay
 * between a flash seen by a fake camera and a beep heard by a fake microphone. The fixture opens
 * each cycle with fireCycle(), feeds pictures and buffers, and polls the manager after each step,
 * so a test decides to the microsecond when either signal arrives. A measurement needs both inputs
 * selected and the pattern enabled before it starts, which the fixture's startMeasuring() does in
 * that order. Further tests let the manager's own timers run on a manual scheduler to check the
 * flash rhythm, and examine the beep samples and the brightness calculation directly.
 */
#include "AudioRoutingFakes.h"

#include "audiorouting/FrameLuminance.h"
#include "audiorouting/SyncTestManager.h"

#include <gtest/gtest.h>
#include <set>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A sync test whose cycles and polls the test runs itself on virtual time: the timers
// are set so far apart that they never fire on their own.
class SyncTest : public RouterFixture {
protected:
    static constexpr double poll = 0.01;

    // The third value, 0.12 s, is also the time cycle() keeps the camera white. The two huge
    // intervals leave fireCycle() and poll() as the only driver, so no timer can slip in an extra
    // cycle between two steps of a test.
    SyncTest() : manager(*engine, scheduler, SyncTestManager::Timing{1e6, 1e6, 0.12, 0.6}) {
        manager.setMixer(mixer.get());
        manager.setAudioRouter(router.get());
        camera = add(std::make_shared<FakeCamera>(QStringLiteral("Cam")));
        mic = add(std::make_shared<FakeMicrophone>(QStringLiteral("Mic")));
        camera->show(dark);
        // Both inputs hold a dark picture and a quiet buffer from the start, so polls made before
        // the first cycle have something to read.
        mic->deliver(constantBuffer(quiet));
    }
    void selectBoth() {
        manager.setSelectedVideoInputID(camera->id());
        manager.setSelectedAudioInputID(mic->id());
    }
    void startMeasuring() {
        selectBoth();
        // A failed ASSERT in a helper only leaves the helper, not the calling test, so a test that
        // calls this carries on after such a failure. Enabling comes after the selection and
        // before manager.startMeasuring(), which refuses to start without the pattern or either
        // input.
        manager.setEnabled(true);
        // A second of room noise and a dark screen outside any window.
        for (int i = 0; i < 100; ++i) pollAfter(poll);
        manager.startMeasuring();
        ASSERT_TRUE(manager.isMeasuring());
    }
    void pollAfter(double seconds) {
        // Time moves first, so the poll sees the new instant. Nothing new is delivered here; the
        // inputs keep whatever they last received.
        scheduler.advance(seconds);
        manager.poll();
    }
    // One 1.5 s cycle: the flash reaches the camera `flash` seconds after the cycle starts
    // and the beep the microphone `beep` seconds after (none: never). The camera sends a
    // picture and the microphone a buffer at every poll.
    void cycle(std::optional<double> flash, std::optional<double> beep, float beepLevel = 0.5f) {
        // The cycle is opened before any picture or buffer is sent, because only what arrives
        // afterwards can count as its flash or beep.
        manager.fireCycle();
        // The exact flash and beep instants are merged into the 10 ms grid, in ascending order. A
        // flash at 0.0604 s is therefore polled at 0.0604 and not at 0.07, which lets tests expect
        // deltas that are no multiple of the poll step. The set also drops an instant that equals
        // a grid point.
        std::set<double> times;
        for (int k = 0; k < 150; ++k) times.insert(k * poll);
        if (flash) times.insert(*flash);
        if (beep) times.insert(*beep);
        double t = 0;
        for (double at : times) {
            scheduler.advance(at - t);
            t = at;
            // The 1e-9 slack absorbs rounding: a grid point computed as k * poll may fall a hair
            // before the same instant written as a sum, and must still count as flashing.
            const bool flashing = flash && at >= *flash - 1e-9 && at < *flash + 0.12;
            const bool beeping = beep && at >= *beep - 1e-9 && at < *beep + 0.08;
            camera->show(flashing ? white : dark);
            mic->deliver(constantBuffer(beeping ? beepLevel : quiet));
            // Picture and buffer are delivered at the current instant and polled before time moves
            // on, so the poll adds no lag of its own to either signal.
            manager.poll();
        }
        // Fills up what is left after the last instant, 0.01 s after the grid's 1.49, so
        // consecutive cycles start 1.5 s apart.
        scheduler.advance(1.5 - t);
    }

    static constexpr int dark = 30;
    static constexpr int white = 230;
    // Three times this level is 0.003, so for this room the 0.02 floor decides what counts as a
    // beep; the default beep level of 0.5 is far above it.
    static constexpr float quiet = 0.001f;
    SyncTestManager manager;
    std::shared_ptr<FakeCamera> camera;
    std::shared_ptr<FakeMicrophone> mic;
};

} // namespace

TEST_F(SyncTest, SixUsableCyclesGiveTheMedianAsTheResult) {
    struct Case {
        const char* what;
        std::vector<double> deltas;  // flash minus beep, seconds
        // Absent when the sound comes after the picture: delaying the audio further could not
        // bring the two together, so there is nothing to apply.
        std::optional<double> measured;
        QString status;
    };
    const std::vector<Case> cases{
        {"the 4th smallest of six", {0.01, 0.05, 0.02, 0.04, 0.03, 0.06}, 40.0,
         "Video arrives 40ms after audio, from 6 cycle(s) \u2014 Apply to delay audio into sync"},
        {"together", {0, 0, 0, 0, 0, 0}, 0.0,
         "Video arrives 0ms after audio, from 6 cycle(s) \u2014 Apply to delay audio into sync"},
        {"sound later than picture", {-0.025, -0.025, -0.025, -0.025, -0.025, -0.025}, std::nullopt,
         "Audio already arrives 25ms after video, from 6 cycle(s) \u2014 can't fix this with additional audio delay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startMeasuring();
        // The sign of the delta decides which signal is pushed back from 0.2 s: 0.04 puts the
        // flash at 0.24 and the beep at 0.2, while -0.025 leaves the flash at 0.2 and moves the
        // beep to 0.225. In the first case the sorted deltas run from 10 to 60 ms, and the fourth
        // of them, 40 ms, is the result, not the 35 ms average of the middle two.
        for (double d : c.deltas) cycle(0.2 + std::max(d, 0.0), 0.2 + std::max(-d, 0.0));
        EXPECT_FALSE(manager.isMeasuring());
        EXPECT_EQ(manager.statusMessage(), c.status);
        ASSERT_EQ(manager.measuredDelayMilliseconds().has_value(), c.measured.has_value());
        if (c.measured) {
            EXPECT_NEAR(*manager.measuredDelayMilliseconds(), *c.measured, 1e-6);
        }
        // The pattern is switched off so that the next case goes through the whole start sequence
        // again.
        manager.setEnabled(false);
    }
}

TEST_F(SyncTest, FourMissesInARowStopTheMeasurementAndTwentyCyclesEndIt) {
    startMeasuring();
    cycle(0.2, 0.15);
    cycle(0.2, 0.15);
    cycle(0.2, std::nullopt);  // a flash without a beep is a miss
    cycle(std::nullopt, 0.15);
    cycle(std::nullopt, std::nullopt);
    // Three misses in a row so far: flash only, beep only, and neither. One more reaches the
    // limit.
    EXPECT_TRUE(manager.isMeasuring());
    cycle(std::nullopt, std::nullopt);
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_EQ(manager.statusMessage(),
              "Couldn't detect 4 flashes/beeps in a row \u2014 check the camera is framed on the screen and its mic "
              "can hear the room");
    // The two usable cycles at the beginning do not yield a result when the measurement stops on
    // misses.
    EXPECT_FALSE(manager.measuredDelayMilliseconds());

    // Three misses after every usable cycle: twenty cycles end with what there is.
    manager.startMeasuring();
    int cycles = 0;
    // The limit of 30 keeps a measurement that fails to end from hanging the test. Cycles 0, 4, 8,
    // 12 and 16 are usable; each one restarts the count of misses, so the run never gets to four,
    // and the five deltas of 50 ms form the result.
    while (manager.isMeasuring() && cycles < 30) {
        if (cycles % 4 == 0)
            cycle(0.25, 0.2);
        else
            cycle(std::nullopt, std::nullopt);
        ++cycles;
    }
    EXPECT_EQ(cycles, 20);
    EXPECT_EQ(manager.statusMessage(),
              "Video arrives 50ms after audio, from 5 cycle(s) \u2014 Apply to delay audio into sync");
}

TEST_F(SyncTest, TheBeepMustRiseAboveThreeTimesTheRoomOrAboveTwoPercent) {
    struct Case {
        float room;
        float beep;
        bool heard;
    };
    // The threshold is the larger of 0.02 and three times the room level. For a room of 0.001 the
    // floor of 0.02 wins, so 0.019 is missed and 0.021 heard; for 0.01 the threshold is 0.03,
    // which lies between 0.029 and 0.031.
    for (const Case& c : {Case{0.001f, 0.019f, false}, Case{0.001f, 0.021f, true}, Case{0.01f, 0.029f, false},
                          Case{0.01f, 0.031f, true}}) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << ", beep " << c.beep);
        selectBoth();
        manager.setEnabled(true);
        // Three seconds of steady room noise let the baseline settle, also after the previous case
        // left it at another level.
        for (int i = 0; i < 300; ++i) {
            mic->deliver(constantBuffer(c.room));
            pollAfter(poll);
        }
        // The baseline must be within one percent before measuring. For a room of 0.01 that keeps
        // the threshold between 0.0297 and 0.0303, so both beep levels stay on their intended
        // side.
        ASSERT_NEAR(manager.audioBaseline(), c.room, c.room * 0.01f);
        manager.startMeasuring();
        for (int i = 0; i < 6; ++i) {
            manager.fireCycle();
            for (int k = 1; k <= 150; ++k) {
                const bool beeping = k >= 10 && k < 18;
                // The beep starts at step 10 and the flash at step 20, ten polls of 10 ms later,
                // hence the expected 100 ms. Delivery comes before the time step here, but for
                // both signals alike, so the difference is unaffected.
                camera->show(k >= 20 && k < 32 ? white : dark);
                mic->deliver(constantBuffer(beeping ? c.beep : c.room));
                pollAfter(poll);
            }
        }
        // When the beep is too quiet the flashes alone count as misses, and the measurement stops
        // after four of the six cycles without this message.
        EXPECT_EQ(manager.statusMessage().startsWith(QStringLiteral("Video arrives 100ms")), c.heard)
            << manager.statusMessage().toStdString();
        manager.setEnabled(false);
    }
}

// A picture or a buffer that was already there when the window opened is not the flash
// or the beep of this cycle, whatever it shows.
TEST_F(SyncTest, AStaleFlashOrBeepNeverEntersTheMedian) {
    startMeasuring();
    for (int i = 0; i < 4; ++i) {
        // The camera froze on a bright picture and the microphone on a loud buffer just
        // before the cycle; nothing new arrives in the window.
        camera->show(white);
        // Both deliveries have to stay ahead of fireCycle(); after it they would be new arrivals
        // and count as a detection.
        mic->deliver(constantBuffer(0.5f));
        manager.fireCycle();
        for (int k = 0; k < 150; ++k) pollAfter(poll);
    }
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_TRUE(manager.statusMessage().startsWith(QStringLiteral("Couldn't detect 4")));
}

TEST_F(SyncTest, CancelEndsTheOpenWindow) {
    startMeasuring();
    manager.fireCycle();
    // Proves that a window really is open, since otherwise the checks after the cancel would pass
    // without testing anything.
    ASSERT_TRUE(manager.hasOpenWindow());
    manager.cancelMeasuring();
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_FALSE(manager.hasOpenWindow());
    EXPECT_EQ(manager.statusMessage(), SyncTestManager::cancelledText);

    // The next measurement starts clean: six good cycles give six deltas.
    pollAfter(2.0);
    manager.startMeasuring();
    for (int i = 0; i < 6; ++i) cycle(0.23, 0.2);
    EXPECT_EQ(manager.statusMessage(),
              "Video arrives 30ms after audio, from 6 cycle(s) \u2014 Apply to delay audio into sync");
}

TEST_F(SyncTest, AMeasurementTimesOutWhenItsCameraOrMicrophoneGoes) {
    struct Case {
        const char* what;
        std::function<void()> vanish;
    };
    // The lambdas read the fixture's camera and mic when they are called, not when the list is
    // built, so the second case removes the pair created at the end of the first.
    const std::vector<Case> cases{
        {"the microphone goes", [&] { mixer->removeInput(mic->id()); }},
        {"both go", [&] {
             mixer->removeInput(mic->id());
             mixer->removeInput(camera->id());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startMeasuring();
        // One usable cycle comes first, so the inputs disappear from a measurement already under
        // way and the four misses are counted from there.
        cycle(0.2, 0.15);
        c.vanish();
        for (int i = 0; i < 4; ++i) {
            manager.fireCycle();
            for (int k = 0; k < 150; ++k) pollAfter(poll);
        }
        EXPECT_FALSE(manager.isMeasuring());
        EXPECT_TRUE(manager.statusMessage().startsWith(QStringLiteral("Couldn't detect 4")));
        manager.setEnabled(false);
        // The next case needs inputs that are still registered. startMeasuring() selects them by
        // their new ids.
        camera = add(std::make_shared<FakeCamera>(QStringLiteral("Cam")));
        mic = add(std::make_shared<FakeMicrophone>(QStringLiteral("Mic")));
    }
}

TEST_F(SyncTest, MeasuringNeedsThePatternACameraAndAMicrophone) {
    struct Case {
        bool enabled, camera, microphone;
        QString status;
    };
    // The last case lacks everything and still expects the pattern message, which fixes the order
    // of the checks: the pattern is reported before the inputs.
    for (const Case& c : {Case{false, true, true, SyncTestManager::patternOffText},
                          Case{true, false, true, SyncTestManager::noCameraText},
                          Case{true, true, false, SyncTestManager::noMicrophoneText},
                          Case{false, false, false, SyncTestManager::patternOffText}}) {
        manager.setSelectedVideoInputID(c.camera ? std::optional(camera->id()) : std::nullopt);
        manager.setSelectedAudioInputID(c.microphone ? std::optional(mic->id()) : std::nullopt);
        manager.setEnabled(c.enabled);
        manager.startMeasuring();
        EXPECT_FALSE(manager.isMeasuring());
        EXPECT_EQ(manager.statusMessage(), c.status);
    }
}

TEST_F(SyncTest, TheAppliedDelayIsExactlyTheMeasuredOneWithinHalfASecond) {
    struct Case {
        double delta;
        std::optional<double> limitedTo;  // absent: the measured delay itself
        int shown;                        // the whole milliseconds the status line shows
    };
    for (const Case& c : {Case{0.0404, std::nullopt, 40}, Case{0.0406, std::nullopt, 41},
                          Case{0.55, 500.0, 500}}) {
        SCOPED_TRACE(c.delta);
        startMeasuring();
        // The beep comes early, at 0.02 s, so that even the 0.55 s delta has its flash at 0.57 s.
        for (int i = 0; i < 6; ++i) cycle(0.02 + c.delta, 0.02);
        ASSERT_TRUE(manager.measuredDelayMilliseconds());
        const double measured = *manager.measuredDelayMilliseconds();
        EXPECT_NEAR(measured, c.delta * 1000.0, 1e-6);
        // A delta of 0.0404 s must reach the microphone as 40.4 although the status shows 40. For
        // 0.55 s the measured value stays 550 and only the applied delay is held to 500.
        const double want = c.limitedTo.value_or(measured);
        manager.applyMeasuredDelay();
        EXPECT_EQ(mic->delay, want) << "not rounded";
        EXPECT_EQ(manager.statusMessage(), QStringLiteral("Applied \u2014 delay set to %1ms").arg(c.shown));
        manager.applyMeasuredDelay();
        EXPECT_EQ(mic->delay, want) << "applying again writes the same";
        EXPECT_TRUE(manager.measuredDelayMilliseconds()) << "the result stays for another Apply";
        manager.setEnabled(false);
    }
    mixer->removeInput(mic->id());
    // The last case left 500 here, so 7 is a marker that another write would visibly replace.
    mic->delay = 7;
    manager.applyMeasuredDelay();
    EXPECT_EQ(mic->delay, 7) << "a removed microphone gets nothing";
}

TEST(SyncTestPattern, FlashesAtOnceThenEveryCycleAndStopsWhenTurnedOff) {
    ManualScheduler scheduler;
    auto backend = std::make_unique<NullAudioBackend>();
    // The engine takes ownership of the backend, so the plain pointer for later access is fetched
    // before the move. It is valid only while the engine lives.
    NullAudioBackend* null = backend.get();
    null->setDevices({device("main"), device("spare")}, {}, QStringLiteral("main"));
    AudioEngine engine(std::move(backend));
    AudioRoutingManager router(engine, scheduler);
    // The chosen output differs from the backend's default device, so sound on the spare one shows
    // that the beep follows the router.
    router.setSelectedOutputDevice(device("spare"));
    SyncTestManager manager(engine, scheduler);
    manager.setAudioRouter(&router);
    std::vector<std::pair<double, double>> flashes;
    QObject::connect(&manager, &SyncTestManager::flashIntensityChanged, &manager,
                     [&](double v) { flashes.emplace_back(scheduler.now(), v); });

    manager.setEnabled(true);
    // Enabling twice must not restart the pattern: the expected list has a single flash at time 0.
    manager.setEnabled(true);
    EXPECT_EQ(manager.flashIntensity(), 1.0) << "the first flash comes at once";
    EXPECT_EQ(manager.statusMessage(), SyncTestManager::liveText);
    EXPECT_GT(loudest(null->renderOutput(QStringLiteral("spare"), 480)), 0.0f)
        << "the beep plays on the main device";
    // Stops shortly after the third flash begins at 3.0 s and before it would end at 3.12 s, which
    // gives five changes and leaves the flash lit for the switch-off below.
    scheduler.advance(3.05);
    const std::vector<std::pair<double, double>> expected{{0, 1}, {0.12, 0}, {1.5, 1}, {1.62, 0}, {3.0, 1}};
    ASSERT_EQ(flashes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(flashes[i].first, expected[i].first, 1e-9);
        EXPECT_EQ(flashes[i].second, expected[i].second);
    }
    manager.setEnabled(false);
    EXPECT_EQ(manager.flashIntensity(), 0.0);
    EXPECT_EQ(manager.statusMessage(), SyncTestManager::liveText) << "turning off keeps the message";
    // The pattern was turned off in the middle of a flash, so the pending end of that flash has to
    // be cancelled along with the cycle timer.
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
}

TEST(SyncTestPattern, TheBeepIsAnEightyMillisecondKiloHertzToneWithShortFades) {
    const AudioBufferPtr beep = SyncTestManager::makeBeepBuffer();
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->sampleRate(), 48000.0);
    EXPECT_EQ(beep->channelCount(), 2);
    // 80 ms at 48000 samples per second. A 1 kHz period is 48 samples, so crests fall on 12, 60,
    // 108 and so on; 252 and 3612 are crests too.
    EXPECT_EQ(beep->frameCount(), 3840);
    EXPECT_EQ(beep->channel(0)[0], 0.0f);
    EXPECT_NEAR(beep->channel(0)[12], 0.9f * 12 / 240, 1e-6f) << "a crest inside the fade-in";
    EXPECT_NEAR(beep->channel(1)[252], 0.9f, 1e-6f) << "a crest at full level";
    // 228 frames remain of a 240-frame fade, so the crest is at 0.95 of the full 0.9, or 0.855.
    EXPECT_NEAR(beep->channel(0)[3612], 0.9f * (3840 - 3612) / 240.0f, 1e-5f) << "a crest inside the fade-out";
    for (int i = 0; i < 3840; ++i) ASSERT_EQ(beep->channel(0)[i], beep->channel(1)[i]);
}

TEST(FrameLuminance, AveragesTheWholePicture) {
    auto filled = [](PixelFormat format, std::function<void(Frame&)> fill) {
        auto f = Frame::create(format, 8, 4);
        fill(*f);
        return f;
    };
    auto bgra = [&](int b, int g, int r) {
        return filled(PixelFormat::BGRA, [=](Frame& f) {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Rows are addressed through the stride, which may be larger than the 32 bytes
                    // of visible pixels.
                    uint8_t* p = f.data() + y * f.stride() + 4 * x;
                    p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 255;
                }
        });
    };
    // Writes plane 0 only. For NV12 that is the brightness plane and the colour plane stays unset;
    // for the packed formats it holds brightness and colour interleaved, two bytes per pixel,
    // hence 16 bytes per row.
    auto planeOf = [&](PixelFormat format, std::function<uint8_t(int)> byteAt, int rowBytes) {
        return filled(format, [=](Frame& f) {
            for (int y = 0; y < f.planeHeight(0); ++y)
                for (int x = 0; x < rowBytes; ++x) f.data(0)[y * f.stride(0) + x] = byteAt(x);
        });
    };
    struct Case {
        const char* what;
        FramePtr frame;
        double luminance;
    };
    // Video range puts black at 16 and white at 235, so 125 gives 109 / 219, about 0.498. The
    // colour bytes of 200 would read as about 0.84, so taking the wrong byte of a pair clearly
    // misses the 0.01 tolerance.
    const std::vector<Case> cases{
        {"black", bgra(0, 0, 0), 0.0},
        {"white", bgra(255, 255, 255), 1.0},
        {"red", bgra(0, 0, 255), 0.2126},
        {"NV12 video black", planeOf(PixelFormat::NV12, [](int) { return 16; }, 8), 0.0},
        {"NV12 video white", planeOf(PixelFormat::NV12, [](int) { return 235; }, 8), 1.0},
        {"YUYV mid grey", planeOf(PixelFormat::YUYV422, [](int x) { return x % 2 ? 200 : 125; }, 16), 0.5},
        {"UYVY mid grey", planeOf(PixelFormat::UYVY422, [](int x) { return x % 2 ? 125 : 200; }, 16), 0.5},
    };
    for (const Case& c : cases) {
        const std::optional<double> l = frameLuminance(*c.frame);
        ASSERT_TRUE(l) << c.what;
        EXPECT_NEAR(*l, c.luminance, 0.01) << c.what;
    }
}

TEST(SyncTestPattern, ABeepDeviceThatCannotPlayIsLoggedOnceAndThePatternFlashesOn) {
    ManualScheduler scheduler;
    auto backend = std::make_unique<NullAudioBackend>();
    NullAudioBackend* null = backend.get();
    null->setDevices({device("main")}, {}, QStringLiteral("main"));
    // The device has to fail before the pattern is enabled, because the first beep is due at that
    // moment.
    null->setOutputFailing(QStringLiteral("main"), true);
    AudioEngine engine(std::move(backend));
    LogCapture log(QStringLiteral("kalmo.SyncTestManager"));
    SyncTestManager manager(engine, scheduler);
    manager.setEnabled(true);
    EXPECT_TRUE(manager.beepFailed());
    // Covers the cycles at 0, 1.5 and 3.0 s, so a message written per cycle would be counted three
    // times.
    scheduler.advance(3.05);
    EXPECT_EQ(log.count(QStringLiteral("SyncTestManager engine failed to start")), 1);
    EXPECT_EQ(manager.flashIntensity(), 1.0) << "the third flash came all the same";
    manager.setEnabled(false);
}
