/*
 * Checks the settings sheet that gathers five output cards with the codec and resolution rows.
 * Text rules for warnings and captions come first as plain tables, then single rows and the whole
 * sheet run against the mixer, the screen controller and a broadcaster. Most tests emit the
 * broadcaster's signal themselves or do without it; one runs a clock of its own, ticked by hand,
 * to meet a real NDI name conflict. The last tests show the sheet on screen, since scrolling,
 * colours and wheel handling need a laid-out window.
 */
#include "OutputsTestSupport.h"
#include "platform/ndi/Sender.h"
#include "ui/OperatorInput.h"
#include "render/NDIOutputBroadcaster.h"
#include "render/NDISender.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/outputs/Dual4KResolutionRow.h"
#include "ui/outputs/MultiviewerEditor.h"
#include "ui/outputs/NDICodecSettingRow.h"
#include "ui/outputs/OutputEditor.h"
#include "ui/outputs/OutputSettingsRules.h"
#include "ui/outputs/OutputsSettingsView.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ConsolePalette.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class OutputsSheetTest : public OutputsFixture {
protected:
    // Clicks the centre of a segment. The picker needs a real size for that, so tests that never
    // show it call resize() first.
    void click(SegmentedPicker* picker, int segment) {
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(segment).center());
    }
    // Tells the sheet what the output clock publishes after a tick.
    void publishFallbacks(const OutputTextMap& reasons) { emit broadcaster.hxFallbackReasonsChanged(reasons); }

    // Its clock is not started in this fixture, so fallback reasons arrive when a test emits them
    // and not at some moment of their own.
    NDIOutputBroadcaster broadcaster{scheduler, nullptr};
};

} // namespace

TEST(OutputSettingsRules, TheHXWarningShowsOnlyWhileHXIsChosenAndAnOutputFellBack) {
    const QString sign = QStringLiteral("\u26A0\uFE0F ");
    struct Case {
        bool useHX;
        OutputTextMap reasons;
        // No value means no warning at all, which lets a row hide its label instead of showing an
        // empty one.
        std::optional<QString> warning;
    };
    const Case cases[] = {
        {false, {}, std::nullopt},
        {true, {}, std::nullopt},
        {false, {{2, "encoder failed"}}, std::nullopt},
        {true, {{2, "encoder failed"}}, sign + "encoder failed"},
        // One reason only, without its output number: the lowest output's.
        {true, {{4, "too slow"}, {1, "no encoder"}}, sign + "no encoder"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hxWarningText(c.useHX, c.reasons), c.warning) << c.useHX << " " << c.reasons.size();
}

TEST(OutputSettingsRules, ACaptionNamesTheSourceOrTheSenderThatCannotStart) {
    const QString ndiFailed = NDIOutputBroadcaster::ndiStartFailedText;
    const QString omtFailed = NDIOutputBroadcaster::omtStartFailedText;
    struct Case {
        const char* name;
        // Failure text by output number. When both senders of an output fail, their texts share
        // one entry, separated by a newline, and each caption has to pick out its own.
        OutputTextMap failures;
        // The flag beside the text is true when it reports a failure, as opposed to naming the
        // source.
        PublishCaption ndi;
        PublishCaption omt;
    };
    const Case cases[] = {
        {"publishing", {}, {ndiCaption(3), false}, {omtCaption(3), false}},
        {"another output failed", {{2, ndiFailed + "\n" + omtFailed}}, {ndiCaption(3), false}, {omtCaption(3), false}},
        {"NDI failed", {{3, ndiFailed}}, {ndiFailed, true}, {omtCaption(3), false}},
        {"both failed", {{3, ndiFailed + "\n" + omtFailed}}, {ndiFailed, true}, {omtFailed, true}},
    };
    for (const Case& c : cases) {
        // All cases ask about output 3, so the entry under output 2 must leave both captions
        // alone.
        EXPECT_EQ(ndiPublishCaption(3, c.failures), c.ndi) << c.name;
        EXPECT_EQ(omtPublishCaption(3, c.failures), c.omt) << c.name;
    }
}

// A sender that cannot be started (another publisher holds the name) shows on its card
// in the warning colour, and the caption comes back once the output clock starts it.
TEST_F(OutputsSheetTest, ACardShowsASenderThatCannotStartInsteadOfBroadcasting) {
    // A separate broadcaster instead of the fixture's, because this test needs the clock
    // configured and started. The sheet is declared after it and so destroyed before it.
    NDIOutputBroadcaster clock(scheduler, nullptr);
    clock.configure(mixer.get());
    clock.startClock();  // starts the NDI layer; its ticks wait for the test
    // Takes the name output 2 would publish under, with the same settings the real sender uses. It
    // must stay alive until the failure has been seen.
    auto blocker = ndi::Sender::create(NDISender::senderSettings("Kalmo Output 2"));
    ASSERT_TRUE(blocker);
    OutputsSettingsView sheet(*mixer, clock, screens, controller);
    mixer->setOutputNDIEnabled({{2, true}});
    // Setting the flag only records the wish; the tick tries to start the sender, fails on the
    // taken name and reports it to the card.
    clock.tick();
    QLabel* caption = sheet.outputEditor(2)->ndiCaptionLabel();
    EXPECT_FALSE(caption->isHidden());
    EXPECT_EQ(caption->text(), NDIOutputBroadcaster::ndiStartFailedText);
    // WindowText is the palette role a QLabel draws its text in.
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), NDICodecSettingRow::warningColour());

    // Destroying the blocker frees the name. The switch is not touched again, so the recovery has
    // to come from the next tick trying once more.
    blocker.reset();
    clock.tick();
    EXPECT_EQ(caption->text(), ndiCaption(2));
    EXPECT_NE(caption->palette().color(QPalette::WindowText), NDICodecSettingRow::warningColour());
    clock.stopClock();
}

TEST_F(OutputsSheetTest, TheCodecRowWritesTheChoiceAndFollowsTheFallbacks) {
    NDICodecSettingRow row(*mixer, broadcaster);
    EXPECT_EQ(row.codecPicker()->segments(), (QStringList{"Full bandwidth", "NDI|HX (H.264)"}));
    EXPECT_EQ(row.codecPicker()->currentIndex(), 0);
    EXPECT_TRUE(row.warningLabel()->isHidden());
    EXPECT_TRUE(row.toolTip().isEmpty() && !row.codecPicker()->parentWidget()->toolTip().isEmpty())
        << "the help text is on the picker's row";

    // The row is never shown, so the picker gets its size by hand before the clicks.
    row.codecPicker()->resize(220, 24);
    click(row.codecPicker(), 1);
    EXPECT_TRUE(mixer->ndiUseHX());
    // Read from the settings store and not from the mixer, so this fails if the choice lives in
    // memory alone.
    EXPECT_EQ(settings.value(MixerState::ndiUseHXKey).toBool(), true) << "kept for the next run";
    EXPECT_TRUE(row.warningLabel()->isHidden()) << "no fallback yet";

    // HX is chosen by now, so a reason for any output, here 3, is enough to bring the label up.
    publishFallbacks({{3, "encoder could not start"}});
    EXPECT_FALSE(row.warningLabel()->isHidden());
    EXPECT_EQ(row.warningLabel()->text(), QStringLiteral("\u26A0\uFE0F encoder could not start"));
    EXPECT_EQ(row.warningLabel()->palette().color(QPalette::WindowText), NDICodecSettingRow::warningColour());

    click(row.codecPicker(), 0);
    EXPECT_FALSE(mixer->ndiUseHX());
    EXPECT_TRUE(row.warningLabel()->isHidden()) << "full bandwidth hides it whatever the fallbacks";
    // No new reasons are published here: the row has to remember the last ones, so that returning
    // to HX brings the warning back. Setting it on the mixer also checks that the picker follows.
    mixer->setNdiUseHX(true);
    EXPECT_EQ(row.codecPicker()->currentIndex(), 1);
    EXPECT_FALSE(row.warningLabel()->isHidden());
    publishFallbacks({});
    EXPECT_TRUE(row.warningLabel()->isHidden()) << "the output stopped falling back";
}

TEST_F(OutputsSheetTest, TheResolutionRowComesAndGoesWithTheWideCanvas) {
    OutputsSettingsView sheet(*mixer, broadcaster, screens, controller);
    Dual4KResolutionRow* row = sheet.resolutionRow();
    EXPECT_TRUE(row->isHidden()) << "HD canvas";
    mixer->setCanvasMode(CanvasMode::uhd);
    EXPECT_TRUE(row->isHidden());

    // Stored while the row is still hidden, so it must read the mixer's value when it appears and
    // not start from its first segment.
    mixer->setDual4KOutputResolution(Dual4KOutputResolution::full2x4K);
    mixer->setCanvasMode(CanvasMode::dual4k);
    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(row->resolutionPicker()->segments(), (QStringList{"4K", "2 x 4K"}));
    EXPECT_EQ(row->resolutionPicker()->currentText(), "2 x 4K") << "shows the stored choice";
    EXPECT_TRUE(row->toolTip().startsWith("What the NDI broadcast and the recording actually send/write for \"2 x 4K\": "));

    row->resolutionPicker()->resize(140, 24);
    // Segment 0 is "4K", which replaces the stored "2 x 4K".
    click(row->resolutionPicker(), 0);
    EXPECT_EQ(mixer->dual4KOutputResolution(), Dual4KOutputResolution::standard4K);
    mixer->setCanvasMode(CanvasMode::hd);
    EXPECT_TRUE(row->isHidden());
    // Hiding the row must not reset the setting, or a trip through HD would lose the choice.
    EXPECT_EQ(mixer->dual4KOutputResolution(), Dual4KOutputResolution::standard4K) << "the choice stays";
}

TEST_F(OutputsSheetTest, TheSheetHoldsFiveCardsWritesThroughAndDoneOnlyCloses) {
    OutputsSettingsView sheet(*mixer, broadcaster, screens, controller);
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(sheet.outputEditor(n));
        EXPECT_EQ(sheet.outputEditor(n)->outputNumber(), n);
    }
    // Cards are numbered from 1 to 5; a number outside that range yields null.
    EXPECT_FALSE(sheet.outputEditor(0));
    EXPECT_FALSE(sheet.outputEditor(6));
    EXPECT_EQ(sheet.doneButton()->text(), "DONE");
    EXPECT_TRUE(sheet.doneButton()->isActive());

    sheet.show();
    // Sizes and scroll ranges are settled by layout, so the test waits until the window is really
    // on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.width(), OutputsSettingsView::sheetWidth);
    // Five multiviewers of 16 tiles are far taller than the list may be: it scrolls.
    for (int n = 1; n <= 5; ++n) {
        // setTileCount keeps list and count in step, giving 16 empty tiles and so 16 rows in the
        // card.
        MultiviewerConfig big;
        big.setTileCount(16);
        setOutputMultiviewer(*mixer, n, big);
        setOutputContentMode(*mixer, n, OutputContentMode::multiviewer);
    }
    // Qt posts layout requests as events. Without handling them here, the heights below would
    // still be those from before the cards grew.
    QCoreApplication::processEvents();
    EXPECT_LE(sheet.outputList()->height(), OutputsSettingsView::maxListHeight);
    // A maximum above 0 means the content is taller than the list's visible part.
    EXPECT_GT(sheet.outputList()->verticalScrollBar()->maximum(), 0);

    menuAction(sheet.outputEditor(3)->displayMenu(), "D")->trigger();
    sheet.outputEditor(3)->ndiSwitch()->click();
    EXPECT_EQ(openWindows(), (std::map<qint64, QString>{{3, "D"}})) << "in force while the sheet is open";
    EXPECT_EQ(mixer->outputNDIEnabled(), (OutputFlagMap{{3, true}}));

    // Clicks 5 pixels from the left edge instead of at the centre, so the button has to react away
    // from its middle too.
    QTest::mouseClick(sheet.doneButton(), Qt::LeftButton, {}, QPoint(5, sheet.doneButton()->height() / 2));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Checked again after closing, because a dialog that undid its changes on the way out would
    // pass the earlier checks.
    EXPECT_EQ(openWindows(), (std::map<qint64, QString>{{3, "D"}})) << "Done leaves every change in force";
    EXPECT_EQ(mixer->outputNDIEnabled(), (OutputFlagMap{{3, true}}));
}

TEST_F(OutputsSheetTest, TheSheetDrawsInTheConsoleColoursWithDimmedCardsForOutputsWithoutADisplay) {
    // Output 1 gets a display and the others none, so a single picture holds a full and a dimmed
    // card.
    controller.setScreenForOutput({{1, D}});
    OutputsSettingsView sheet(*mixer, broadcaster, screens, controller);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // The picture is taken once, so both cards are sampled from the same moment. Points from mapTo
    // are in widget coordinates, which equal image pixels at a device pixel ratio of 1.
    const QImage shot = sheet.grab().toImage();
    // A point near the corner, outside the cards, where the bare window colour shows.
    EXPECT_EQ(shot.pixelColor(2, 2).rgb(), ConsolePalette::windowBackground().rgb());

    // Sample the middle of the left margin of each card (inside it, clear of its text).
    const auto cardColour = [&](int n) {
        OutputEditor* card = sheet.outputEditor(n);
        const QPoint p = card->mapTo(&sheet, QPoint(4, card->height() / 2));
        return shot.pixelColor(p);
    };
    EXPECT_EQ(cardColour(1).rgb(), ConsolePalette::panelBackground().rgb()) << "full opacity with a display";
    const QColor dimmedCard = cardColour(2);
    // A card at opacity 0.5 mixes equal parts of panel and window colour, so each channel should
    // be their mean: 30 over 21 gives 51 / 2 = 25 in integers. The channel is passed as a member
    // function pointer such as &QColor::red.
    const auto half = [](const QColor& a, const QColor& b, auto channel) { return ((a.*channel)() + (b.*channel)()) / 2; };
    const QColor& panel = ConsolePalette::panelBackground();
    const QColor& window = ConsolePalette::windowBackground();
    // The tolerance of 2 absorbs rounding, both in the integer mean and in the blending itself.
    EXPECT_NEAR(dimmedCard.red(), half(panel, window, &QColor::red), 2);
    EXPECT_NEAR(dimmedCard.green(), half(panel, window, &QColor::green), 2);
    EXPECT_NEAR(dimmedCard.blue(), half(panel, window, &QColor::blue), 2);
}

TEST_F(OutputsSheetTest, TheWheelScrollsTheListAndChangesOnlyTheMultiviewerPickerTheOperatorHolds) {
    // Declared before the sheet, so the rules are in place while its controls are built and shown,
    // and outlive it.
    ConsoleFocusRules rules;
    addPlainInputs(3);
    OutputsSettingsView sheet(*mixer, broadcaster, screens, controller);
    // Two multiviewer cards make the list tall enough to scroll and give the wheel controls on
    // separate outputs.
    for (int n : {1, 2}) {
        setOutputMultiviewer(*mixer, n, MultiviewerConfig{});
        setOutputContentMode(*mixer, n, OutputContentMode::multiviewer);
    }
    ASSERT_TRUE(showActive(sheet));
    QCoreApplication::processEvents();
    // If everything fitted, the wheel would have nothing to scroll and the check below would mean
    // little.
    ASSERT_GT(sheet.outputList()->verticalScrollBar()->maximum(), 0);
    // Returns a function that describes an output's layout at the time it is called, so that it
    // can be read before and after a wheel turn. A layout of four tiles with A in the second reads
    // "4 - A - -".
    const auto grid = [this](qint64 output) {
        return [this, output] {
            const MultiviewerConfig c = mixer->multiviewerConfigForOutput(output);
            QStringList tiles{QString::number(c.tileCount)};
            for (const auto& tile : c.tileInputIDs) tiles << (tile ? nameOf(*tile) : QStringLiteral("-"));
            return tiles.join(' ');
        };
    };
    MultiviewerEditor* first = sheet.outputEditor(1)->multiviewerEditor();
    MultiviewerEditor* second = sheet.outputEditor(2)->multiviewerEditor();
    // Each entry pairs a control with the layout it can change. Cells are named from 1 and indexed
    // from 0, so "cell 2" is tilePicker(1).
    expectWheelChangesOnlyHeldControls(sheet.outputList(), {
                                                               {"output 1 tile count", first->countPicker(), grid(1)},
                                                               {"output 1 cell 2", first->tilePicker(1), grid(1)},
                                                               {"output 2 tile count", second->countPicker(), grid(2)},
                                                               {"output 2 cell 4", second->tilePicker(3), grid(2)},
                                                           });
}
