/*
 * Drives two control panels, an eight-key bar that arms inputs for PIP Mix and a countdown panel,
 * with mouse clicks and checks both directions: what a click changes in the mixer or timer, and
 * how the keys follow changes made there directly. The panels are bound to their models at
 * construction, before a test adds inputs, so later changes must reach the keys without a rebuild.
 * The countdown moves when a test advances the scheduler. The closing tests shrink both panels and
 * measure whether rows stay apart and labels keep their line height.
 */
#include "mixer/MixerFakes.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/main/CountdownTimerPanelView.h"
#include "ui/main/PIPMixBarView.h"
#include "ui/main/PanelKey.h"
#include "ui/main/PresetButton.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QAbstractButton>
#include <QLayout>
#include <QMenu>
#include <QSpinBox>
#include <QTest>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The armed number and both PIP Mix boxes' input, as one comparable line.
class PIPMixBar : public MixerFixture {
protected:
    PIPMixBar() { bar.resize(PIPMixBarView::barWidth, 400); }
    void press(int number) { QTest::mouseClick(bar.key(number), Qt::LeftButton); }
    // Reads the first two boxes without a size check, so the mixer must have at least two. Arming
    // Slides gives "Slides,Slides".
    QString boxes() const {
        const auto& layout = mixer->pictureInPictures();
        return label(layout[0].inputID) + "," + label(layout[1].inputID);
    }
    PIPMixBarView bar{*mixer};
};

} // namespace

TEST(PIPMixKeyState, KeysFollowStripPositionsAndTheArmedNumber) {
    InputList inputs;
    for (const char* name : {"Cam", "Slides", "Mic"})
        inputs.push_back(std::make_shared<AnyInputSource>(std::make_shared<FakeInput>(name)));
    // Armed numbers count from 1 like the keys: 2 means Slides, which sits at list index 1.
    const OptionalIndex armed = 2;
    // The state holds the label, whether the key is lit and whether it has an input. With three
    // inputs, key 4 falls back to its own number as label.
    const struct {
        int number;
        PIPMixKeyState state;
    } cases[] = {
        {1, {"Cam", false, true}}, {2, {"Slides", true, true}}, {3, {"Mic", false, true}},
        {4, {"4", false, false}},  {8, {"8", false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(pipMixKeyState(inputs, armed, c.number), c.state) << c.number;
    // An armed number without an input stays lit but has no input.
    EXPECT_EQ(pipMixKeyState(inputs, OptionalIndex(5), 5), (PIPMixKeyState{"5", true, false}));
    EXPECT_EQ(pipMixKeyState(inputs, std::nullopt, 2).lit, false);
}

TEST_F(PIPMixBar, KeysArmInputsAndLoadBothBoxes) {
    addPlain("Cam");
    addPlain("Slides");
    addAudioDevice("Mic");
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(bar.key(n)->isEnabled()) << n;
    for (int n = 4; n <= 8; ++n) {
        EXPECT_EQ(bar.key(n)->text(), QString::number(n));
        EXPECT_FALSE(bar.key(n)->isEnabled());
        EXPECT_EQ(bar.key(n)->contentOpacity(), 0.35);
    }
    EXPECT_EQ(bar.key(2)->text(), "Slides");
    for (int n = 1; n <= 8; ++n) EXPECT_FALSE(bar.key(n)->isLit()) << "nothing armed yet";

    press(2);
    EXPECT_EQ(mixer->pipMixArmedIndex(), OptionalIndex(2));
    EXPECT_EQ(boxes(), "Slides,Slides");
    EXPECT_TRUE(bar.key(2)->isLit());
    EXPECT_EQ(bar.key(2)->fillColor(), ConsolePalette::programRed());
    EXPECT_EQ(bar.key(2)->labelColor(), QColor(Qt::white));
    EXPECT_EQ(bar.key(1)->fillColor(), ConsolePalette::insetBackground());

    // An audio-only input gets its key like any other; pressing the armed key again re-arms.
    press(3);
    EXPECT_EQ(boxes(), "Mic,Mic");
    press(3);
    EXPECT_EQ(mixer->pipMixArmedIndex(), OptionalIndex(3));
    EXPECT_TRUE(bar.key(3)->isLit());
    // Key 5 is disabled because there are three inputs, so the click never reaches a handler and 3
    // stays armed.
    press(5);
    EXPECT_EQ(mixer->pipMixArmedIndex(), OptionalIndex(3)) << "a key without an input is dead";

    // Arming from elsewhere (remote control) lights the key too.
    mixer->armPIPMix(1);
    EXPECT_TRUE(bar.key(1)->isLit());
    EXPECT_FALSE(bar.key(3)->isLit());
}

TEST_F(PIPMixBar, RemovedAndRenamedInputsShowAtOnce) {
    addPlainInputs(10);
    EXPECT_EQ(bar.key(8)->text(), "H") << "inputs 9 and 10 have no key";
    mixer->removeInput(id("H"));
    mixer->removeInput(id("I"));
    mixer->removeInput(id("J"));
    // An armed number that has no input (a restored show, remote control): lit, but dimmed and dead.
    mixer->setPipMixArmedIndex(8);
    EXPECT_TRUE(bar.key(8)->isLit());
    EXPECT_FALSE(bar.key(8)->isEnabled());
    EXPECT_EQ(bar.key(8)->text(), "8");
    // The new input lands in position 8 and finds its key already lit, because arming belongs to
    // the position and not to an input.
    addPlain("Late");
    EXPECT_EQ(bar.key(8)->text(), "Late");
    EXPECT_TRUE(bar.key(8)->isLit());
    // A rename leaves the input list as it is, so the bar has to follow the name of the input
    // itself.
    mixer->input(id("A"))->base()->setName("Renamed");
    EXPECT_EQ(bar.key(1)->text(), "Renamed");
}

namespace {

class CountdownPanel : public MixerFixture {
protected:
    CountdownPanel() {
        timer.setMixer(mixer.get());
        panel.resize(CountdownTimerPanelView::panelWidth, 400);
        panel.show();
    }
    void press(QAbstractButton* key) { QTest::mouseClick(key, Qt::LeftButton); }
    // at() throws on a bad index, a negative one included since the cast makes it huge, so a wrong
    // number fails the test instead of reading past the end.
    PresetButton* preset(int index) const { return panel.presetButtons().at(std::size_t(index)); }
    void tick(int seconds) { scheduler.advance(seconds); }
    QString readout() const { return panel.readout()->text(); }

    // The timer has to stand before the panel: the panel takes a reference to it on construction
    // and is destroyed first.
    CountdownTimerManager timer{scheduler};
    CountdownTimerPanelView panel{timer, *mixer};
};

} // namespace

TEST_F(CountdownPanel, PresetGridShowsEveryPresetWithTheSelectedOneLit) {
    QStringList labels;
    for (PresetButton* b : panel.presetButtons()) labels << b->text();
    EXPECT_EQ(labels, (QStringList{"1m", "2m", "5m", "10m", "20m", "30m", "45m", "60m"}));
    EXPECT_TRUE(preset(0)->isLit());
    // A lit preset keeps the ordinary button fill, unlike START, which turns red when lit.
    EXPECT_EQ(preset(0)->fillColor(), ConsolePalette::buttonFill());
    EXPECT_FALSE(preset(1)->isLit());
    // Two columns, filled row by row.
    EXPECT_EQ(preset(0)->y(), preset(1)->y());
    EXPECT_LT(preset(0)->x(), preset(1)->x());
    EXPECT_LT(preset(1)->y(), preset(2)->y());
    EXPECT_EQ(readout(), "01:00");
}

TEST_F(CountdownPanel, SelectingWhileStoppedLoadsTheTimeAndWhileRunningOnlyTheSelection) {
    press(preset(3));
    EXPECT_EQ(readout(), "10:00");
    EXPECT_TRUE(preset(3)->isLit());
    EXPECT_FALSE(preset(0)->isLit());

    press(panel.startKey());
    EXPECT_TRUE(panel.startKey()->isLit());
    EXPECT_EQ(panel.startKey()->fillColor(), ConsolePalette::programRed());
    tick(5);
    EXPECT_EQ(readout(), "09:55");

    // While running the countdown goes on; only the selection moves.
    press(preset(1));
    EXPECT_TRUE(preset(1)->isLit());
    EXPECT_FALSE(preset(3)->isLit());
    tick(1);
    EXPECT_EQ(readout(), "09:54");
    press(panel.startKey());
    // The time runs on from 09:54 to 09:53; a restart would have loaded the 2 minutes selected
    // meanwhile.
    tick(1);
    EXPECT_EQ(readout(), "09:53") << "START while running changes nothing";

    // STOP loads the newly selected duration; STOP is never lit.
    press(panel.stopKey());
    EXPECT_FALSE(panel.startKey()->isLit());
    EXPECT_FALSE(panel.stopKey()->isLit());
    EXPECT_EQ(readout(), "02:00");
}

TEST_F(CountdownPanel, DskKeysToggleIndependentlyAndStopClearsBoth) {
    press(panel.dskKey(1));
    EXPECT_EQ(mixer->dskTimerEnabled(), (DskFlagList{true, false}));
    EXPECT_TRUE(panel.dskKey(1)->isLit());
    EXPECT_FALSE(panel.dskKey(2)->isLit());
    press(panel.dskKey(2));
    press(panel.dskKey(1));
    EXPECT_EQ(mixer->dskTimerEnabled(), (DskFlagList{false, true}));
    // The flags have gone from {true, false} through {true, true} to {false, true}. This press
    // sets both again, so that STOP below has two flags to clear, and it must do so although the
    // countdown is not running.
    press(panel.dskKey(1));
    EXPECT_FALSE(timer.isRunning()) << "the DSK keys leave the countdown alone";

    press(panel.stopKey());
    EXPECT_EQ(mixer->dskTimerEnabled(), (DskFlagList{false, false}));
    EXPECT_FALSE(panel.dskKey(1)->isLit());
    EXPECT_FALSE(panel.dskKey(2)->isLit());
}

TEST_F(CountdownPanel, ModePickerFollowsAndSetsTheDisplayMode) {
    ASSERT_EQ(panel.modeSegments().size(), 2u);
    EXPECT_EQ(panel.modeSegments()[0]->text(), "Full Screen");
    EXPECT_EQ(panel.modeSegments()[1]->text(), "PIP");
    EXPECT_TRUE(panel.modeSegments()[0]->isChecked());
    press(panel.modeSegments()[1]);
    EXPECT_EQ(timer.displayMode(), CountdownTimerDisplayMode::pip);
    // Now the change comes from the timer's side, and the picker has to move its check mark
    // without a click.
    timer.setDisplayMode(CountdownTimerDisplayMode::fullScreen);
    EXPECT_TRUE(panel.modeSegments()[0]->isChecked());
    EXPECT_FALSE(panel.modeSegments()[1]->isChecked());
}

TEST_F(CountdownPanel, DurationEditorStoresOnDoneOnly) {
    press(preset(0));
    preset(0)->openDurationEditor();
    ASSERT_TRUE(preset(0)->isShowingEditor());
    QSpinBox* stepper = preset(0)->editorStepper();
    EXPECT_EQ(stepper->value(), 1);
    EXPECT_EQ(stepper->minimum(), 1);
    EXPECT_EQ(stepper->maximum(), 999);
    // The spin box limits the value to its range, so 1200 becomes 999 before Done stores anything.
    stepper->setValue(1200);
    EXPECT_EQ(stepper->value(), 999);
    press(preset(0)->editorDoneButton());
    EXPECT_FALSE(preset(0)->isShowingEditor());
    EXPECT_EQ(timer.presetMinutes()[0], 999);
    EXPECT_EQ(preset(0)->text(), "999m");
    // The selected preset's new duration waits for the next click or STOP.
    EXPECT_EQ(readout(), "01:00");
    // Minutes are not carried into hours, so 999 minutes read as 999:00.
    press(preset(0));
    EXPECT_EQ(readout(), "999:00");

    // Closing the editor any other way drops the edit.
    preset(1)->openDurationEditor();
    preset(1)->editorStepper()->setValue(7);
    // The editor is a window of its own, reached through the stepper. Closing it that way bypasses
    // the Done button, so slot 1 must keep its 2 minutes.
    QWidget* editor = preset(1)->editorStepper()->window();
    editor->close();
    EXPECT_EQ(timer.presetMinutes()[1], 2);
}

TEST_F(CountdownPanel, ReadoutColourFollowsTheWarningLevel) {
    EXPECT_EQ(countdownReadoutColour(0), QColor(Qt::white));
    EXPECT_EQ(countdownReadoutColour(1), SystemColors::orange());
    EXPECT_EQ(countdownReadoutColour(2), SystemColors::red());
    press(panel.startKey());
    // The selected preset is 1 minute, so 60 seconds bring the countdown exactly to its end, where
    // the text replaces the digits.
    tick(60);
    EXPECT_EQ(readout(), "Time's up");
    EXPECT_EQ(panel.readoutColour(), SystemColors::red());
}

TEST_F(CountdownPanel, SecondaryClickOffersSetDuration) {
    // Emitting the signal stands in for a right click. The menu is looked up after the emit
    // returns, so it has to open without blocking and be a child of the key; a handler that waited
    // for the menu to close would hang the test here.
    emit preset(2)->customContextMenuRequested(QPoint(4, 4));
    auto* menu = preset(2)->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Set Duration…");
    menu->actions()[0]->trigger();
    ASSERT_TRUE(preset(2)->isShowingEditor());
    EXPECT_EQ(preset(2)->editorStepper()->value(), 5) << "starts from the slot's minutes";
}

namespace {

// Whether the widgets lie one below the other in the given order, none overlapping
// the next, all inside `height`.
::testing::AssertionResult stackedWithin(const std::vector<QWidget*>& widgets, int height) {
    // QRect::bottom() is the last row inside the rect, top + height - 1. A row at 0 with height 10
    // ends at 9, so the next may start at 10, and in a height of 90 the last allowed bottom is 89.
    // Starting from -1 accepts a first row at 0 and rejects a negative one. The widgets need a
    // common parent, since geometry() is relative to it.
    int lastBottom = -1;
    for (QWidget* w : widgets) {
        const QRect r = w->geometry();
        if (r.top() <= lastBottom) return ::testing::AssertionFailure() << "overlaps the row above at y " << r.top();
        if (r.bottom() >= height) return ::testing::AssertionFailure() << "cut at the bottom: " << r.bottom();
        lastBottom = r.bottom();
    }
    return ::testing::AssertionSuccess();
}

// A key tall enough for its label's line.
::testing::AssertionResult labelFits(const PanelKey* key) {
    // Measured with the font the key uses at its present size, so a shrunken label is judged by
    // its own smaller line. Width is not checked.
    const int line = QFontMetrics(key->labelFont()).height();
    if (key->height() >= line) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << key->text().toStdString() << " is " << key->height()
                                         << " high for a line of " << line;
}

} // namespace

TEST_F(PIPMixBar, KeysFitTheStripsHeightWithoutOverlapping) {
    // A hidden widget gets its resize event when it is shown, so the bar is shown first to make
    // each resize below take effect at once.
    bar.show();
    for (int height : {400, 160, 130, 90}) {
        bar.resize(PIPMixBarView::barWidth, height);
        std::vector<QWidget*> keys;
        for (int n = 1; n <= PIPMixBarView::keyCount; ++n) keys.push_back(bar.key(n));
        EXPECT_TRUE(stackedWithin(keys, height)) << height;
        for (QWidget* k : keys) EXPECT_TRUE(labelFits(static_cast<PanelKey*>(k))) << height;
        EXPECT_EQ(bar.key(1)->labelFont().pixelSize(), bar.key(8)->labelFont().pixelSize()) << "shrunk alike";
    }
    // Growing back from 90 shows that the shrinking is undone and does not stick.
    bar.resize(PIPMixBarView::barWidth, 400);
    EXPECT_EQ(bar.compaction(), PanelCompaction{}) << "full size where there is room";
    EXPECT_EQ(bar.key(1)->labelFont().pixelSize(), 10);
}

TEST_F(CountdownPanel, RowsFitTheStripsHeightAndTheReadoutIsWhole) {
    for (int height : {400, 160, 130, 90}) {
        panel.resize(CountdownTimerPanelView::panelWidth, height);
        std::vector<QWidget*> rows{panel.readout()};
        // The grid has two columns, so every second preset stands for its row: indexes 0, 2, 4 and
        // 6. With the readout, START, the mode picker and the DSK keys that makes eight rows, on
        // average about 11 pixels each at height 90.
        for (std::size_t i = 0; i < panel.presetButtons().size(); i += 2) rows.push_back(preset(int(i)));
        rows.push_back(panel.startKey());
        rows.push_back(panel.modeSegments().front());
        rows.push_back(panel.dskKey(1));
        EXPECT_TRUE(stackedWithin(rows, height)) << height;
        // contentsRect() leaves out frame and margins, so this is the room the text really has.
        const QRect readout = panel.readout()->contentsRect();
        EXPECT_GE(readout.height(), QFontMetrics(panel.readout()->font()).height()) << "readout not clipped " << height;
        for (PresetButton* b : panel.presetButtons()) EXPECT_TRUE(labelFits(b)) << height;
    }
    panel.resize(CountdownTimerPanelView::panelWidth, 400);
    EXPECT_EQ(panel.compaction(), PanelCompaction{}) << "full size where there is room";
}
