/*
 * Checks the countdown clock on virtual time: its ticking, presets and expiry, the mixer flags it
 * clears, the images it draws, and its remote control. Tests move time with scheduler.advance,
 * which fires the one-second ticks, then read the timer's text, level or flags. Image tests render
 * an overlay, wrap it as a QImage and measure where the text landed and in which colour, since
 * exact glyph shapes depend on the fonts. The remote test builds its own scheduler and timer,
 * because it has to destroy the timer while the adapter lives on.
 */
#include "mixer/MixerFakes.h"
#include "overlays/CountdownTimerManager.h"
#include "control/RemoteCountdownTimerAdapter.h"

#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class CountdownTest : public MixerFixture {
protected:
    CountdownTest() { timer.setMixer(mixer.get()); }
    // Being a member of the derived class, the timer is built after the base's mixer and scheduler
    // and destroyed before them, so both outlive it unless a test resets the mixer itself.
    CountdownTimerManager timer{scheduler};
};

} // namespace

TEST_F(CountdownTest, StartsAtOneMinuteAndTellsTimeAndWarningLevel) {
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.displayText(), "01:00");
    EXPECT_EQ(timer.warningLevel(), 1) << "60 seconds count as the last minute";
    EXPECT_EQ(timer.displayMode(), CountdownTimerDisplayMode::fullScreen);
    EXPECT_EQ(timer.pipPosition(), QPointF(0.82, 0.82));
    EXPECT_EQ(timer.presetMinutes(), (PresetMinutesList{1, 2, 5, 10, 20, 30, 45, 60}));
    EXPECT_EQ(toRaw(CountdownTimerDisplayMode::pip), "pip");
    EXPECT_EQ(labelOf(CountdownTimerDisplayMode::fullScreen), "Full Screen");

    struct Case {
        int preset;  // minutes
        int afterSeconds;
        const char* text;
        int level;
    };
    // Counting from a preset: what shows after so many ticks.
    const Case cases[] = {{2, 59, "01:01", 0}, {2, 60, "01:00", 1}, {1, 55, "00:05", 1}, {1, 60, "Time's up", 2}};
    for (const auto& c : cases) {
        timer.setPresetMinutes(1, c.preset);
        timer.startPreset(1);
        // For the first case 120 - 59 = 61 seconds are left, which reads 01:01 at level 0; one
        // tick later 60 are left and the level is 1. From one minute, 55 ticks leave 5 seconds,
        // and 60 ticks leave none, which is level 2.
        scheduler.advance(c.afterSeconds);
        EXPECT_EQ(timer.displayText(), c.text) << c.preset << " min after " << c.afterSeconds << " s";
        EXPECT_EQ(timer.warningLevel(), c.level);
        timer.stop();
    }
    timer.setPresetMinutes(0, 999);
    timer.selectPreset(0);
    EXPECT_EQ(timer.displayText(), "999:00");
    timer.setPresetMinutes(0, 5000);
    EXPECT_EQ(timer.presetMinutes()[0], 999) << "kept within 1 to 999";
}

TEST_F(CountdownTest, ExpiresThenStopsTickingAndKeepsTheFlags) {
    mixer->setDskTimerEnabled({true, false});
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    // Ticks come on whole seconds, so 59 have fired by now and one second is left.
    scheduler.advance(59.5);
    EXPECT_EQ(timer.remainingSeconds(), 1);
    scheduler.advance(0.5);
    EXPECT_EQ(timer.displayText(), "Time's up");
    EXPECT_TRUE(timer.isRunning()) << "expiring: one more tick to go";
    // The 60th tick brought the count to zero and left the timer running; the 61st ends the run
    // and gives up the scheduler's timer.
    scheduler.advance(1.0);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
    EXPECT_EQ(mixer->dskTimerEnabled(), (DskFlagList{true, false})) << "reaching zero keeps the clock on air";

    timer.start();
    EXPECT_EQ(timer.remainingSeconds(), 60) << "a start after expiry reloads the preset";
    EXPECT_TRUE(timer.isRunning());
}

TEST_F(CountdownTest, PresetsWhileRunningAndStop) {
    timer.start();
    scheduler.advance(10);
    timer.start();
    EXPECT_EQ(timer.remainingSeconds(), 50) << "start while running changes nothing";
    timer.selectPreset(3);
    EXPECT_EQ(timer.selectedPresetIndex(), 3);
    EXPECT_EQ(timer.remainingSeconds(), 50) << "the running count goes on";
    timer.startPreset(7);
    EXPECT_EQ(timer.displayText(), "60:00");
    scheduler.advance(0.5);
    // Restarts halfway through a second. Had the old phase gone on, a tick would come 0.5 seconds
    // later and 3599 would already show after 0.9; the first tick must come a full second after
    // the restart.
    timer.startPreset(7);
    scheduler.advance(0.9);
    EXPECT_EQ(timer.remainingSeconds(), 3600) << "a restart restarts the one-second phase";
    scheduler.advance(0.1);
    EXPECT_EQ(timer.remainingSeconds(), 3599);

    timer.selectPreset(8);
    timer.startPreset(-1);
    EXPECT_EQ(timer.selectedPresetIndex(), 7) << "out-of-range presets are ignored";

    mixer->setDskTimerEnabled({true, true});
    // Only the selection changes here, as the count is running. The stop then reloads from the
    // selected preset, 10 minutes, not from the 60 that was being counted. Unlike running out, a
    // stop also clears both mixer flags.
    timer.selectPreset(3);
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.displayText(), "10:00");
    EXPECT_EQ(mixer->dskTimerEnabled(), (DskFlagList{false, false}));
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);

    // Editing the idle selected preset shows only at the next load.
    timer.setPresetMinutes(3, 12);
    EXPECT_EQ(timer.displayText(), "10:00");
    timer.selectPreset(3);
    EXPECT_EQ(timer.displayText(), "12:00");
}

TEST_F(CountdownTest, EveryWriteIsPublishedAndAStopWithoutMixerStillResets) {
    QSignalSpy remaining(&timer, &CountdownTimerManager::remainingSecondsChanged);
    QSignalSpy running(&timer, &CountdownTimerManager::isRunningChanged);
    timer.selectPreset(0);
    EXPECT_EQ(remaining.count(), 1) << "the same value is published again";
    // The timer is idle here, yet the stop still announces isRunning, so a listener cannot take
    // the signal to mean that the value changed.
    timer.stop();
    EXPECT_EQ(running.count(), 1);
    // The timer was given a plain pointer to this mixer. The stop below would normally write the
    // mixer's flags, so it must notice that the mixer is gone and still reset itself.
    mixer.reset();
    timer.start();
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
}

namespace {

QImage view(const FramePtr& f) {
    // A copy: the frame may be gone before the image is looked at.
    return QImage(f->data(), f->width(), f->height(), f->stride(), QImage::Format_ARGB32_Premultiplied).copy();
}

// The box around pixels that differ from the background (black or transparent).
QRect inkBox(const QImage& img, bool onBlack) {
    // Starts inside out, so the first ink pixel sets all four sides. If there is none, r stays -1
    // and the result is a null rectangle.
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            // On black the three channels must add up to more than 60, which leaves out the
            // faintest edge pixels: a grey of 20 per channel is background, 21 is ink. On a
            // transparent image a pixel with any alpha counts.
            const bool ink = onBlack ? (qRed(p) + qGreen(p) + qBlue(p) > 60) : qAlpha(p) > 0;
            if (!ink) continue;
            l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
        }
    // Both corners belong to the box: ink from column 20 to column 461 has a width of 442.
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

bool hasColour(const QImage& img, const std::function<bool(QColor)>& pred) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pred(img.pixelColor(x, y))) return true;
    return false;
}

} // namespace

TEST_F(CountdownTest, FullScreenImageIsBlackWithTheTimeCentredAcrossMostOfIt) {
    timer.setPresetMinutes(0, 5);
    timer.selectPreset(0);
    const FramePtr f = timer.overlayImage({480, 270});
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->width(), 480);
    const QImage img = view(f);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(479, 269).alpha(), 255) << "opaque";
    const QRect ink = inkBox(img, true);
    // That is 441.6 pixels, give or take 24, which leaves room for differences between fonts.
    EXPECT_NEAR(ink.width(), 0.92 * 480, 0.05 * 480) << "the text takes about 92 % of the width";
    EXPECT_NEAR(ink.center().x(), 240, 8);
    EXPECT_NEAR(ink.center().y(), 135, 30);
    EXPECT_TRUE(hasColour(img, [](QColor c) { return c.red() > 250 && c.green() > 250 && c.blue() > 250; }))
        << "white at level 0";
}

TEST_F(CountdownTest, PipImageIsTransparentWithTheTimeAtItsClampedPosition) {
    timer.setDisplayMode(CountdownTimerDisplayMode::pip);
    timer.setPresetMinutes(0, 2);
    timer.startPreset(0);
    scheduler.advance(30);  // 90 seconds left
    const QImage img = view(timer.overlayImage({640, 360}));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    const QRect ink = inkBox(img, false);
    // The position is a fraction of the image and marks the centre of the text: 0.82 * 640 = 524.8
    // across and 0.82 * 360 = 295.2 down.
    EXPECT_NEAR(ink.center().x(), 0.82 * 640, 6);
    EXPECT_NEAR(ink.center().y(), 0.82 * 360, 10);
    EXPECT_LT(ink.width(), 0.5 * 640) << "a small readout, not shrunk";

    // Centred on the corner, most of the text would fall outside the image. The drawing must push
    // it back in, so the ink ends up close to the edges but not beyond them.
    timer.setPipPosition({0, 0});
    const QRect topLeft = inkBox(view(timer.overlayImage({640, 360})), false);
    EXPECT_LE(topLeft.left(), 6);
    EXPECT_LE(topLeft.top(), 12);
    EXPECT_GE(topLeft.left(), 0);
    timer.setPipPosition({1, 1});
    const QRect bottomRight = inkBox(view(timer.overlayImage({640, 360})), false);
    EXPECT_GE(bottomRight.right(), 640 - 7);
    EXPECT_GE(bottomRight.bottom(), 360 - 14);

    scheduler.advance(30);  // 60 seconds: orange
    // Asking for full alpha keeps blended edge pixels from deciding the result.
    EXPECT_TRUE(hasColour(view(timer.overlayImage({640, 360})),
                          [](QColor c) { return c.alpha() == 255 && c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 60; }));
    scheduler.advance(60);  // time's up: red
    EXPECT_EQ(timer.displayText(), "Time's up");
    EXPECT_TRUE(hasColour(view(timer.overlayImage({640, 360})),
                          [](QColor c) { return c.alpha() == 255 && c.red() > 200 && c.green() < 90 && c.blue() < 90; }));

    EXPECT_EQ(timer.overlayImage({0, 1080}), nullptr) << "no pixels, no image";
    EXPECT_EQ(timer.overlayImage({1920, 0.5}), nullptr);
}

TEST(RemoteCountdown, DrivesTheTimerAndReportsItsChangesWhileItLives) {
    ManualScheduler scheduler;
    auto timer = std::make_shared<CountdownTimerManager>(scheduler);
    RemoteCountdownTimerAdapter remote(timer);
    int presetChanges = 0, runningChanges = 0;
    RemoteSubscription presets = remote.observePresetMinutes([&] { ++presetChanges; });
    RemoteSubscription running = remote.observeIsRunning([&] { ++runningChanges; });

    remote.startPreset(2);
    EXPECT_TRUE(remote.isRunning());
    EXPECT_EQ(timer->displayText(), "05:00");
    EXPECT_EQ(runningChanges, 1);
    remote.startPreset(8);
    // Cut down to 32 bits this number would be 0, a valid slot, so the range must be checked
    // before the index is narrowed.
    remote.startPreset(std::int64_t(1) << 40);
    EXPECT_EQ(timer->selectedPresetIndex(), 2) << "slots outside the list are ignored";
    remote.setDisplayMode(RemoteCountdownTimer::DisplayMode::pip);
    EXPECT_EQ(timer->displayMode(), CountdownTimerDisplayMode::pip);
    timer->setPresetMinutes(0, 3);
    EXPECT_EQ(presetChanges, 1);
    EXPECT_EQ(remote.presetMinutes().front(), 3);
    remote.stop();
    EXPECT_FALSE(timer->isRunning());

    // The stop above was the second change. The start below does change the timer, but with the
    // subscription dropped the count stays at 2.
    running.reset();
    remote.start();
    EXPECT_EQ(runningChanges, 2) << "a dropped subscription hears nothing more";

    // This was the last owner, as the adapter does not keep the timer alive. From here its getters
    // give empty answers, its commands do nothing, and observing returns no subscription.
    timer.reset();
    EXPECT_FALSE(remote.isRunning());
    EXPECT_TRUE(remote.presetMinutes().empty());
    remote.start();
    EXPECT_EQ(remote.observeIsRunning([] {}), nullptr);
}
