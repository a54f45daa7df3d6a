/*
 * Checks the transport bar for media files, from its plain rules up to its widgets. The rules
 * tests call free functions for texts, colours, the slider's range and mark positions; the
 * Transport tests cover which input is followed; the TransportBar tests operate a bar on V1. Time
 * is virtual: a test sets the fake player's time and advances the scheduler by a tick, and then
 * the input and the bar show it. Commands run the other way, from widget to input to player, which
 * records its seeks.
 */
#include "mixer/MixerFakes.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"
#include "ui/OperatorInput.h"
#include "ui/strip/MediaTransportControls.h"
#include "ui/strip/TransportControlsView.h"
#include "ui/strip/TransportMarkChip.h"
#include "ui/strip/TransportRules.h"
#include "ui/strip/TransportScrubSlider.h"
#include "ui/strip/TransportTickLayer.h"
#include "ui/style/ConsoleFocusRules.h"

#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <limits>

namespace kalmo::test {
namespace {

TEST(TransportRules, TimeFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut, not rounded, so 59.999 stays at 00:59. Minutes are not folded into hours:
    // 6000 seconds read 100:00. Negative times show as zero, and values that are not finite show
    // dashes.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},      {0.99, "00:00"},   {12.5, "00:12"}, {59.999, "00:59"},
        {65, "01:05"},     {3599, "59:59"},   {4500, "75:00"}, {6000, "100:00"},
        {-3, "00:00"},     {nan, "--:--"},    {inf, "--:--"},  {-inf, "--:--"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(transportTimeText(seconds), text) << seconds;
}

TEST(TransportRules, RemainingTimeNeverGoesBelowZero) {
    EXPECT_EQ(transportRemainingText(0, 0), "-00:00");  // duration not known yet
    // 90 - 24.6 leaves 65.4 seconds, cut to 01:05.
    EXPECT_EQ(transportRemainingText(90, 24.6), "-01:05");
    // A position past the end would leave -2 seconds; it is held at zero.
    EXPECT_EQ(transportRemainingText(10, 12), "-00:00");
}

TEST(TransportRules, SliderRangeAndTickPositions) {
    // Ends below 1 are raised to 1, so a file of unknown or very short length still gives the
    // slider a range to move in.
    EXPECT_EQ(transportSliderEnd(0), 1.0);
    EXPECT_EQ(transportSliderEnd(0.4), 1.0);
    EXPECT_EQ(transportSliderEnd(90), 90.0);
    struct Case {
        double width, t, duration, x;
    };
    // A mark stands at its share of the width, held between 0 and the width less 2, which leaves
    // room for a tick two pixels wide. At width 200, 50 of 100 gives 100, while 99.5 of 100 would
    // give 199 and is held at 198. A duration of 0 counts as 1 second, so 0.5 lands at 100.
    const Case cases[] = {
        {200, 0, 100, 0},     {200, 50, 100, 100},  {200, 100, 100, 198}, {200, 150, 100, 198},
        {200, 99.5, 100, 198}, {200, -5, 100, 0},   {200, 0.5, 0, 100},    {200, 3, 0, 198},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(transportMarkPosition(c.width, c.t, c.duration), c.x) << c.t << " of " << c.duration;
}

TEST(TransportRules, ChipHelpAndColours) {
    EXPECT_EQ(transportChipHelp(TransportMark::in, std::nullopt), "Set Mark In here");
    EXPECT_EQ(transportChipHelp(TransportMark::out, std::nullopt), "Set Mark Out here");
    EXPECT_EQ(transportChipHelp(TransportMark::in, 12.5),
              "Mark In: 00:12 — click to move here, right-click to clear");
    EXPECT_EQ(transportChipHelp(TransportMark::out, 75.0),
              "Mark Out: 01:15 — click to move here, right-click to clear");
    EXPECT_EQ(transportMarkText(TransportMark::in), "IN");
    EXPECT_EQ(transportMarkText(TransportMark::out), "OUT");
    // A set chip wears the colour of its own mark, while unset chips share one colour at 60 %
    // opacity.
    EXPECT_EQ(transportChipColour(TransportMark::in, true), transportMarkColour(TransportMark::in));
    EXPECT_EQ(transportChipColour(TransportMark::out, true), transportMarkColour(TransportMark::out));
    EXPECT_EQ(transportChipColour(TransportMark::in, false), transportChipColour(TransportMark::out, false));
    EXPECT_NEAR(transportChipColour(TransportMark::in, false).alphaF(), 0.6, 0.01);
}

// A mixer with a still "S", two media files "V1" and "V2" on fake players, and a stand-in
// "Lost" for a file that was not found.
class Transport : public MixerFixture {
protected:
    Transport() {
        addPlain("S");
        v1 = addMedia("V1", &p1);
        v2 = addMedia("V2", &p2);
        add(std::make_shared<MissingSourceInput>("Lost", "mediaFile", SavedSourceIdentifiers{}));
    }
    // The input takes ownership of the player, and the caller gets a raw pointer to it for
    // steering, valid while the input lives. For "V1" the path is /media/V1.mov, and the tests
    // then find the input under the name V1.
    std::shared_ptr<MediaFileInput> addMedia(const QString& name, FakeMediaPlayer** player) {
        auto fake = std::make_unique<FakeMediaPlayer>("/media/" + name + ".mov");
        *player = fake.get();
        return add(std::make_shared<MediaFileInput>("/media/" + name + ".mov", std::move(fake), scheduler));
    }
    // The player is at `seconds`; the input publishes it at its next time tick.
    void playerAt(FakeMediaPlayer* player, double seconds) {
        player->setTime(seconds);
        scheduler.advance(MediaFileInput::timeTickInterval);
    }
    // An empty name clears that bus, and "-" in the result means that no media is followed. Both
    // buses are set before the rule is asked, so the answer does not depend on the case before.
    QString followed(const QString& preview, const QString& program) {
        mixer->setPreviewInputID(preview.isEmpty() ? OptionalId() : optId(preview));
        mixer->setProgramInputID(program.isEmpty() ? OptionalId() : optId(program));
        const auto media = transportFollowedMedia(*mixer);
        return media ? media->name() : QStringLiteral("-");
    }

    std::shared_ptr<MediaFileInput> v1, v2;
    FakeMediaPlayer* p1 = nullptr;
    FakeMediaPlayer* p2 = nullptr;
};

TEST_F(Transport, FollowsPreviewMediaElseProgramMedia) {
    struct Case {
        const char *preview, *program, *bar;
    };
    // Preview wins whenever it holds a media file, even if Program holds one too; otherwise
    // Program is asked. Neither a still nor the file that was not found counts, so Lost / V1 gives
    // V1, and Lost with an empty Program gives nothing.
    const Case cases[] = {
        {"S", "V1", "V1"},  {"V2", "V1", "V2"}, {"V2", "S", "V2"}, {"V2", "", "V2"},
        {"", "V1", "V1"},   {"S", "S", "-"},    {"", "", "-"},     {"Lost", "V1", "V1"},
        {"Lost", "", "-"},  {"V1", "V1", "V1"},
    };
    for (const Case& c : cases) EXPECT_EQ(followed(c.preview, c.program), c.bar) << c.preview << " / " << c.program;
}

TEST_F(Transport, TheViewSwapsItsBarWithPreviewAndProgram) {
    TransportControlsView view(*mixer);
    view.resize(800, 60);
    view.show();
    EXPECT_EQ(view.controls(), nullptr);
    EXPECT_EQ(view.height(), TransportControlsView::emptyHeight);

    mixer->setProgramInputID(optId("V1"));
    ASSERT_NE(view.controls(), nullptr);
    EXPECT_EQ(view.followedMedia(), v1);
    // The view's height limit is raised while it holds a bar and returns to emptyHeight when the
    // bar goes.
    EXPECT_GT(view.maximumHeight(), TransportControlsView::emptyHeight);

    mixer->setPreviewInputID(optId("V2"));
    EXPECT_EQ(view.followedMedia(), v2);
    // S is a still, so Preview offers no media any more and the bar falls back to V1 on Program.
    mixer->setPreviewInputID(optId("S"));
    EXPECT_EQ(view.followedMedia(), v1);

    // Removing the followed file takes the bar away.
    mixer->removeInput(id("V1"));
    EXPECT_EQ(view.followedMedia(), nullptr);
    EXPECT_EQ(view.maximumHeight(), TransportControlsView::emptyHeight);
}

// Adds a visible bar on V1 with a duration of 90 seconds. The base constructor has already made v1
// when bar is initialised, and bar is destroyed before the base's inputs. Loading finishes after
// the bar is built, so the bar has to pick up the duration from a change.
class TransportBar : public Transport {
protected:
    TransportBar() : bar(v1) {
        p1->finishLoading(90.0);
        bar.resize(800, 48);
        bar.show();
    }
    MediaTransportControls bar;
};

TEST_F(TransportBar, PlayAndPauseReachThePlayer) {
    // A gain other than full lets the volume check below show that starting playback keeps the
    // fader's level.
    v1->setFaderGain(0.5f);
    scheduler.advance(0.1);  // the gain ramp ends
    EXPECT_EQ(bar.playPauseSymbol(), "play.fill");
    QTest::mouseClick(bar.playPauseButton(), Qt::LeftButton);
    EXPECT_TRUE(p1->isPlaying());
    EXPECT_TRUE(v1->isPlaying());
    EXPECT_FLOAT_EQ(p1->volume(), 0.5f);
    EXPECT_EQ(bar.playPauseSymbol(), "pause.fill");

    // Pausing also stops a running fade.
    v1->fadeOut(2.0);
    // Only a quarter of the two-second fade has passed, so it is still running when the button is
    // clicked.
    scheduler.advance(0.5);
    ASSERT_TRUE(v1->isFading());
    QTest::mouseClick(bar.playPauseButton(), Qt::LeftButton);
    EXPECT_FALSE(p1->isPlaying());
    EXPECT_FALSE(v1->isPlaying());
    EXPECT_FALSE(v1->isFading());
    EXPECT_EQ(bar.playPauseSymbol(), "play.fill");
    // Neither playing nor pausing may move the position, so no seek has been recorded.
    EXPECT_TRUE(p1->seeks.empty());
}

TEST_F(TransportBar, ScrubSeeksOnlyOnTheOperatorsMoves) {
    QSlider* slider = bar.scrubSlider()->slider();
    EXPECT_DOUBLE_EQ(bar.scrubSlider()->rangeEnd(), 90.0);
    playerAt(p1, 30.0);
    EXPECT_DOUBLE_EQ(slider->value() / double(TransportScrubSlider::stepsPerSecond), 30.0);
    EXPECT_EQ(bar.remainingLabel()->text(), "-01:00");
    EXPECT_TRUE(p1->seeks.empty()) << "following the time is no seek";

    // The slider counts 1000 steps to the second, so 12500 asks for 12.5 seconds, and one change
    // of value makes exactly one seek.
    slider->setValue(12500);
    ASSERT_EQ(p1->seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(p1->seeks.back(), 12.5);
    EXPECT_FALSE(p1->isPlaying()) << "a scrub does not start playback";
    // A page step is 5 seconds: 12.5 + 5 = 17.5. It starts from the slider's own value, as the
    // input still reports 30.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_DOUBLE_EQ(p1->seeks.back(), 17.5);
    // The thumb moves with the input's next time tick, not by the seek.
    EXPECT_DOUBLE_EQ(v1->currentTime(), 30.0);
    scheduler.advance(MediaFileInput::timeTickInterval);
    EXPECT_DOUBLE_EQ(v1->currentTime(), 17.5);
}

TEST_F(TransportBar, TheScrubSliderNeverTakesTheWheelNorTheKeyboard) {
    ConsoleFocusRules rules;
    ASSERT_TRUE(showActive(bar));
    playerAt(p1, 30.0);
    QSlider* slider = bar.scrubSlider()->slider();
    EXPECT_EQ(slider->focusPolicy(), Qt::NoFocus);
    // Joins the recorded seeks into one text, so that one more seek shows as a changed value.
    const auto seeks = [this] {
        QStringList out;
        for (double s : p1->seeks) out << QString::number(s);
        return out.join(' ');
    };
    // Not even after a click on it (which seeks, as a click does).
    expectWheelChangesOnlyHeldControls(nullptr, {{"scrub slider", slider, seeks, false}});
    EXPECT_EQ(p1->seeks.size(), 1u) << "the click's seek only";
    // The window is active and the slider has been clicked, so a slider that took focus would move
    // now; one press and three repeats must add no seek.
    holdKey(bar, Qt::Key_Right, Qt::NoModifier, 3);
    EXPECT_EQ(p1->seeks.size(), 1u);
}

TEST_F(TransportBar, AFileWithoutDurationScrubsOverOneSecond) {
    // Loading is finished for V1 only, so V2 has no duration yet: the range takes its one-second
    // minimum and the remaining time reads zero.
    MediaTransportControls loading(v2);
    EXPECT_DOUBLE_EQ(loading.scrubSlider()->rangeEnd(), 1.0);
    EXPECT_EQ(loading.remainingLabel()->text(), "-00:00");
}

TEST_F(TransportBar, ChipsSetKeepOrderedAndClearTheMarks) {
    TransportMarkChip* in = bar.inChip();
    TransportMarkChip* out = bar.outChip();
    EXPECT_EQ(in->toolTip(), "Set Mark In here");
    EXPECT_EQ(out->toolTip(), "Set Mark Out here");
    // Without a mark there is nothing to clear, so the menu has no entries.
    EXPECT_TRUE(in->makeContextMenu()->isEmpty());
    EXPECT_TRUE(out->makeContextMenu()->isEmpty());

    // Out is set at 20 and In is then clicked at 30; In is held back to 20, so the two marks can
    // meet but not cross.
    playerAt(p1, 20.0);
    QTest::mouseClick(out, Qt::LeftButton);
    playerAt(p1, 30.0);
    QTest::mouseClick(in, Qt::LeftButton);
    EXPECT_EQ(v1->markIn(), 20.0);  // never after the mark-out
    EXPECT_EQ(in->toolTip(), "Mark In: 00:20 — click to move here, right-click to clear");
    EXPECT_EQ(in->textColour(), transportMarkColour(TransportMark::in));

    // Now the other way round: the old Out is removed, In stands at 20, and an Out clicked at 10
    // is raised to 20.
    v1->setMarkOut(std::nullopt);
    v1->setMarkIn(20.0);
    playerAt(p1, 10.0);
    QTest::mouseClick(out, Qt::LeftButton);
    EXPECT_EQ(v1->markOut(), 20.0);  // never before the mark-in

    // The caller owns the menu, which is built on request; Clear appears now that a mark is set,
    // and it removes In while Out stays at 20.
    const std::unique_ptr<QMenu> menu = in->makeContextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Clear");
    menu->actions()[0]->trigger();
    EXPECT_FALSE(v1->markIn().has_value());
    EXPECT_EQ(v1->markOut(), 20.0);
    EXPECT_EQ(in->toolTip(), "Set Mark In here");
}

TEST_F(TransportBar, TicksStandAtTheMarksAndLetClicksThrough) {
    // Marks at the very start and end test the positions where a tick would be cut off if it were
    // not held inside the layer.
    v1->setMarkIn(0.0);
    v1->setMarkOut(90.0);
    // Lets posted events run, such as a pending layout, before geometry and pixels are read.
    QCoreApplication::processEvents();
    TransportTickLayer* ticks = bar.scrubSlider()->tickLayer();
    EXPECT_TRUE(ticks->testAttribute(Qt::WA_TransparentForMouseEvents));
    QSlider* slider = bar.scrubSlider()->slider();
    EXPECT_EQ(ticks->width(), slider->width());
    EXPECT_EQ(ticks->x(), slider->x());
    const QRectF sliderArea = slider->geometry();
    const QRectF tickArea = ticks->geometry();
    // y grows downwards, so a positive difference means that the ticks sit higher than the slider.
    // The areas are QRectF because an integer centre would lose half pixels.
    EXPECT_NEAR(sliderArea.center().y() - tickArea.center().y(), TransportScrubSlider::tickRise, 0.5);

    const QImage image = ticks->grab().toImage();
    const int w = ticks->width();
    // In begins at column 0. Out would stand at the full width but is held at w - 2, so it fills
    // the last two columns; the middle must not show the In colour.
    EXPECT_EQ(image.pixelColor(0, 4).rgb(), transportMarkColour(TransportMark::in).rgb());
    EXPECT_EQ(image.pixelColor(w - 2, 4).rgb(), transportMarkColour(TransportMark::out).rgb());
    EXPECT_EQ(image.pixelColor(w - 1, 4).rgb(), transportMarkColour(TransportMark::out).rgb());
    EXPECT_NE(image.pixelColor(w / 2, 4).rgb(), transportMarkColour(TransportMark::in).rgb());
}

} // namespace
} // namespace kalmo::test
