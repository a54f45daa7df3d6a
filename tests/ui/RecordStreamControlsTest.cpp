/*
 * Checks how the record and stream controls turn the state of their manager into button looks,
 * status lines, tooltips and clicks. The pure functions for elapsed time and looks are tested
 * first through tables. The widget tests then plug in a fake recorder or streamer, set its fields,
 * announce the change and read the labels. Without that announcement the control is not told of
 * new values, so it comes after the fields are set. Several tests give the control the width of
 * the console's centre column, because long notices have to wrap or be cut to fit there.
 */
#include "ui/MainPanelsFakes.h"
#include "ui/style/FormatElapsed.h"
#include "ui/main/RecordControl.h"
#include "record/RecordingJournal.h"
#include "ui/main/StatusDotButton.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/main/StreamControl.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kalmo;
using namespace kalmo::test;

// Lets a failed comparison print the text in quotes. It stands in the global namespace, as QString
// does, because GoogleTest finds it through the type of its argument.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

TEST(FormatElapsed, CutsTheFractionAndAddsHoursFromOneHourOn) {
    // Fractions are cut, not rounded: 59.9 stays 00:59 and 3599.99 stays 59:59, so the display
    // never runs ahead of the time. 3661.5 is one hour, one minute and one second. Hours are not
    // padded and do not wrap at a day, so 360000 gives 100. Negative and not-a-number times read
    // as zero.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},          {59.9, "00:59"},         {61, "01:01"},        {3599.99, "59:59"},
        {3600, "1:00:00"},     {3661.5, "1:01:01"},     {36000, "10:00:00"}, {360000, "100:00:00"},
        {-5, "00:00"},         {std::nan(""), "00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatElapsed(c.seconds), c.text) << c.seconds;
    // An endless time still gives a readable text instead of undefined arithmetic.
    EXPECT_FALSE(formatElapsed(std::numeric_limits<double>::infinity()).isEmpty());
}

TEST(StreamControlLook, EachStateHasItsColoursHelpClickAndStatusLine) {
    using S = StreamStatus::State;
    const QString stop = "Stop streaming";
    // The colours are in the order dot, text, background, followed by the help text, what a click
    // does and the status line. Looks are compared whole, so a change to one field of one state
    // fails here. Idle is the one state whose click opens the settings; the other three stop the
    // stream, a failed one included.
    const struct {
        S state;
        StreamControlLook look;
    } cases[] = {
        {S::idle,
         {SystemColors::green(0.35), ConsolePalette::secondaryText(), ConsolePalette::insetBackground(),
          "Configure and start streaming Program via RTMP", StreamClick::openSettings, StreamStatusLine::none}},
        {S::connecting,
         {SystemColors::yellow(), Qt::white, SystemColors::yellow(0.5), stop, StreamClick::stopStream,
          StreamStatusLine::connecting}},
        {S::live,
         {SystemColors::green(), Qt::white, SystemColors::green(0.85), stop, StreamClick::stopStream,
          StreamStatusLine::live}},
        // A failed stream is not filled, but its dot is red and its text white.
        {S::error,
         {SystemColors::red(), Qt::white, ConsolePalette::insetBackground(), stop, StreamClick::stopStream,
          StreamStatusLine::failed}},
    };
    for (const auto& c : cases) EXPECT_EQ(streamControlLook(c.state), c.look) << int(c.state);
}

TEST(RecordControlLook, IdleAndRecordingLooks) {
    const RecordControlLook idle = recordControlLook(false);
    EXPECT_EQ(idle.dot, SystemColors::red(0.35));
    EXPECT_EQ(idle.background, ConsolePalette::insetBackground());
    EXPECT_EQ(idle.foreground, ConsolePalette::secondaryText());
    EXPECT_TRUE(idle.helpText.startsWith("Start recording into the remembered folder"));
    const RecordControlLook recording = recordControlLook(true);
    EXPECT_EQ(recording.dot, SystemColors::red());
    EXPECT_EQ(recording.foreground, QColor(Qt::white));
    EXPECT_EQ(recording.background, SystemColors::withAlpha(ConsolePalette::programRed(), 0.85));
    EXPECT_EQ(recording.helpText, "Stop recording");

    // The second argument tells whether Program is recorded as well. Without it the caption adds
    // that only the ISO inputs are.
    EXPECT_EQ(recordSettingsCaption(RecordingFormat::h264, false), "H.264 (MP4) · ISO only");
    EXPECT_EQ(recordSettingsCaption(RecordingFormat::proResHQ, true), "ProRes 422 HQ");
}

namespace {
// A settings sheet that counts how often it was made.
SettingsSheetFactory countingSheet(int& made) {
    // The counter is held by reference, so it must live as long as the factory can be called. The
    // dialog belongs to the parent it is given, which deletes it.
    return [&made](QWidget* parent) {
        ++made;
        return new QDialog(parent);
    };
}
} // namespace

TEST(RecordControl, StartStopReadoutAndSettings) {
    FakeRecorder recorder;
    recorder.format = RecordingFormat::h264;
    recorder.recordProgram = false;
    QWidget window;
    // The window owns the control. The recorder is declared before the window and so outlives the
    // control that points to it.
    auto* control = new RecordControl(&recorder, &window);
    int sheets = 0;
    control->setSettingsSheetFactory(countingSheet(sheets));
    window.show();

    EXPECT_TRUE(control->recordButton()->isEnabled());
    EXPECT_EQ(control->settingsButton()->text(), "H.264 (MP4) · ISO only");
    // isVisibleTo asks whether the label would show if the control did, so the answer does not
    // depend on the window really being on screen.
    EXPECT_FALSE(control->readout()->isVisibleTo(control));

    QTest::mouseClick(control->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(sheets, 1);
    EXPECT_TRUE(control->isShowingSettings());
    // The sheet from the click is still open, so a second request must not make another.
    control->showSettings();
    EXPECT_EQ(sheets, 1) << "one sheet at a time";

    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, QStringList{"start"});
    // 75.4 seconds is 1 minute 15 with the fraction cut. The fake does not announce field changes
    // by itself, hence the call to changed().
    recorder.elapsedSeconds = 75.4;
    recorder.changed();
    // While recording the readout stands where the settings button was.
    EXPECT_TRUE(control->readout()->isVisibleTo(control));
    EXPECT_FALSE(control->settingsButton()->isVisibleTo(control));
    EXPECT_EQ(control->elapsedText(), "01:15");
    EXPECT_EQ(control->recordButton()->backgroundColor(), recordControlLook(true).background);
    EXPECT_EQ(control->recordButton()->toolTip(), "Stop recording");

    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, (QStringList{"start", "stop"}));
    EXPECT_TRUE(control->settingsButton()->isVisibleTo(control));
}

TEST(RecordControl, ARefusedStartShowsItsReasonUntilARecordingStarts) {
    FakeRecorder recorder;
    // With a reason set, the fake refuses to start; clearing it further down lets the next click
    // succeed. The button must keep its idle look meanwhile, since nothing is being recorded.
    recorder.refuseWith = "Nothing to record: Record Program is off and no ISO input is armed.";
    QWidget window;
    auto* control = new RecordControl(&recorder, &window);
    window.show();
    EXPECT_FALSE(control->failureLabel()->isVisibleTo(control));

    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(recorder.recording);
    EXPECT_TRUE(control->failureLabel()->isVisibleTo(control));
    EXPECT_EQ(control->failureLabel()->text(), recorder.refuseWith);
    EXPECT_EQ(control->recordButton()->backgroundColor(), recordControlLook(false).background);

    recorder.refuseWith.clear();
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_TRUE(recorder.recording);
    EXPECT_FALSE(control->failureLabel()->isVisibleTo(control));
}

// What the start-up repair tells stands whole under the button, whatever the number of
// files, failures first; the list behind it is its tooltip. Any other text too long for
// the line is cut at a word, whole in its tooltip.
TEST(RecordControl, ARepairNoticeStandsWholeUnderTheButtonWithItsListInTheTooltip) {
    using Result = RecordingJournal::Repaired::Result;
    // Makes the given number of repaired files for each result, in the order listed. The number in
    // the name runs on across the kinds, so every path is different. All carry both a kept length
    // and an error, whatever their result.
    const auto files = [](std::vector<std::pair<int, Result>> kinds) {
        std::vector<RecordingJournal::Repaired> repaired;
        int n = 0;
        for (const auto& [count, result] : kinds)
            for (int i = 0; i < count; ++i) {
                RecordingJournal::Repaired r;
                r.path = QStringLiteral("/shows/Cam %1 2025-03-14 19.05.00.mp4").arg(++n);
                r.result = result;
                r.outcome.keptSeconds = 19.6;
                r.outcome.error = "its movie header is damaged";
                repaired.push_back(r);
            }
        return repaired;
    };
    // The cases cover the two ways a notice gets long: large counts, as with 5,000 and 5,000, and
    // several results that each need words of their own.
    const struct {
        const char* what;
        std::vector<RecordingJournal::Repaired> repaired;
    } cases[] = {
        {"3 recovered, 1 not", files({{3, Result::finished}, {1, Result::failed}})},
        {"5,000 and 5,000", files({{5000, Result::finished}, {5000, Result::failed}})},
        {"one of each",
         files({{1, Result::finished}, {1, Result::failed}, {1, Result::waitsForDrive}, {1, Result::notTriedAgain}})},
        {"one not recovered", files({{1, Result::failed}})},
        {"one waiting", files({{1, Result::waitsForDrive}})},
        {"one to be tried again", files({{1, Result::retryLater}})},
        {"one to be tried again among others",
         files({{1, Result::finished}, {1, Result::failed}, {1, Result::retryLater}, {1, Result::notTriedAgain}})},
        {"one to be tried again, one waiting",
         files({{1, Result::finished}, {1, Result::failed}, {1, Result::retryLater}, {1, Result::waitsForDrive}})},
    };
    FakeRecorder recorder;
    QWidget window;
    auto* control = new RecordControl(&recorder, &window);
    // The line limit means something only at the width the console really gives the control.
    control->setFixedWidth(PreviewProgramView::centreColumnWidth);
    window.show();
    QLabel* label = control->failureLabel();
    // Counts the lines a text needs when wrapped at the label's width. The rectangle is made over
    // a million pixels high so that its height never limits the result.
    const auto lines = [&](const QString& text) {
        const QFontMetrics metrics(label->font());
        return metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20), Qt::TextWordWrap, text).height() /
               metrics.lineSpacing();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto notice = RecordingJournal::notice(c.repaired);
        recorder.failure = notice.text;
        recorder.failureList = notice.list;
        recorder.changed();
        EXPECT_EQ(label->text(), notice.text) << "whole";
        EXPECT_LE(lines(label->text()), RecordControl::failureLines);
        EXPECT_EQ(label->toolTip(), notice.list);
        // Failures must be named in the words shown, either as the opening or as a count after a
        // colon, and must also come first in the tooltip, where a long list could otherwise bury
        // them.
        if (std::any_of(c.repaired.begin(), c.repaired.end(), [](const auto& r) { return r.result == Result::failed; })) {
            EXPECT_TRUE(label->text().contains(QRegularExpression("^Could not recover|: [0-9]+ not recovered")))
                << label->text().toStdString();
            EXPECT_TRUE(label->toolTip().startsWith("Not recovered: ")) << label->toolTip().toStdString();
        }
        // A file left for the next start says so in the words shown, not only in the tooltip.
        if (std::any_of(c.repaired.begin(), c.repaired.end(), [](const auto& r) { return r.result == Result::retryLater; })) {
            EXPECT_TRUE(label->text().contains(QRegularExpression("tried again at the next start|retried at next start")))
                << label->text().toStdString();
        }
    }
    // A long failure of another kind: cut at a word within its lines, whole in its tooltip.
    QString longer = "Recording stopped — “Cam 3” could not be written:";
    // Adds 800 characters, far more than the label's lines can hold. The list is emptied below, so
    // the tooltip has to fall back on the whole message.
    for (int i = 0; i < 40; ++i) longer += " the disk refused it";
    recorder.failure = longer;
    recorder.failureList.clear();
    recorder.changed();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    // Without its ellipsis the shown text must be an exact beginning of the message: shortened,
    // not reworded.
    EXPECT_TRUE(longer.startsWith(label->text().chopped(1))) << label->text().toStdString();
    EXPECT_LE(lines(label->text()), RecordControl::failureLines);
    EXPECT_EQ(label->toolTip(), longer);
}

TEST(RecordControl, ARecordingThatLosesFramesIsNeverShownAsFine) {
    FakeRecorder recorder;
    QWidget window;
    auto* control = new RecordControl(&recorder, &window);
    window.show();
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(control->lostFramesLabel()->isVisibleTo(control));

    struct Case {
        FrameLosses losses;
        bool losing;
        const char* text;
        const char* causes;  // in the tooltip
    };
    // The first three numbers are frames rendered late, frames the encoder was behind with and
    // frames the source did not send; the other two are sound breaks and their milliseconds. The
    // frames are summed, 12 + 28 = 40, while sound breaks are told apart and never added to them.
    // The flag chooses between "Losing" while it goes on and "Lost" afterwards, and a count of one
    // takes the singular.
    for (const Case& c : {Case{{12, 0, 0}, true, "Losing frames (12)", "12 render late"},
                          Case{{12, 28, 0}, true, "Losing frames (40)", "12 render late, 28 encoder behind"},
                          Case{{12, 28, 0}, false, "Lost 40 frames", "12 render late, 28 encoder behind"},
                          // Breaks in a live source's sound: beside the frames, or alone.
                          Case{{12, 0, 0, 2, 80}, true, "Losing frames (12) · 2 sound breaks", "broke 2 times (80 ms"},
                          Case{{0, 0, 0, 1, 600}, false, "1 sound break", "broke 1 time (600 ms"},
                          Case{{0, 0, 1}, false, "Lost 1 frame", "1 source sent none"}}) {
        SCOPED_TRACE(c.text);
        recorder.losses = c.losses;
        recorder.losing = c.losing;
        recorder.changed();
        EXPECT_TRUE(control->lostFramesLabel()->isVisibleTo(control));
        EXPECT_EQ(control->lostFramesLabel()->text(), c.text);
        EXPECT_TRUE(control->lostFramesLabel()->toolTip().contains(c.causes)) << control->lostFramesLabel()->toolTip().toStdString();
        EXPECT_TRUE(control->lostFramesLabel()->styleSheet().contains(colourCss(RecordControl::lostFramesColour())));
        EXPECT_TRUE(control->readout()->isVisibleTo(control)) << "under the running time";
    }
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    // The losses of the last case, one frame, must survive the stop: it is after recording that
    // someone decides whether the file can be used.
    EXPECT_TRUE(control->lostFramesLabel()->isVisibleTo(control)) << "still shown after Stop";
    EXPECT_EQ(control->lostFramesLabel()->text(), "Lost 1 frame");

    // Which files lost how many: in the line (the first few) and, with their causes, in
    // the tooltip.
    struct FilesCase {
        std::vector<FileFrameLosses> byFile;
        bool losing;
        const char* text;
        const char* tip;
    };
    const FileFrameLosses program{"Program", {10, 0, 0}}, cam{"Cam 1", {0, 0, 2}}, deck{"Deck", {0, 3, 0}},
        net{"Net", {0, 0, 1}};
    // Each file is shown with its own total, and the causes move to the tooltip. Three files are
    // named and the rest counted: 10 + 2 + 3 + 1 = 16 frames, with Net as "1 more". The tooltip
    // still lists all four.
    for (const FilesCase& c :
         {FilesCase{{program}, true, "Losing frames (10): Program 10", "Program: 10 render late"},
          FilesCase{{program, cam}, false, "Lost 12 frames: Program 10, Cam 1 2",
                    "Program: 10 render late; Cam 1: 2 source sent none"},
          FilesCase{{program, cam, deck, net}, false, "Lost 16 frames: Program 10, Cam 1 2, Deck 3, 1 more",
                    "Program: 10 render late; Cam 1: 2 source sent none; Deck: 3 encoder behind; Net: 1 source sent none"}}) {
        SCOPED_TRACE(c.text);
        recorder.losses = {};
        // The total is summed from the files, so the number at the head of the line always agrees
        // with those behind the names.
        for (const auto& f : c.byFile) recorder.losses += f.losses;
        recorder.byFile = c.byFile;
        recorder.losing = c.losing;
        recorder.recording = c.losing;
        recorder.changed();
        EXPECT_EQ(control->lostFramesLabel()->text(), c.text);
        EXPECT_TRUE(control->lostFramesLabel()->toolTip().contains(c.tip)) << control->lostFramesLabel()->toolTip().toStdString();
    }
    // Puts one lost frame back on the line, with no file named, so that there is something for the
    // next start to clear.
    recorder.recording = false;
    recorder.byFile.clear();
    recorder.losses = {0, 0, 1};
    recorder.changed();
    // The next start begins with none.
    recorder.losses = {};
    // The emptied losses have not been announced by the test, so it is this start that has to make
    // the control look at them again.
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(control->lostFramesLabel()->isVisibleTo(control));
}

// The lost-frames line that names files is wider than the console's centre column: it
// wraps there, every word shown, instead of being cut off at both ends.
TEST(RecordControl, TheLostFramesLineWrapsInTheConsolesCentreColumn) {
    FakeRecorder recorder;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Without margins the control gets the full column width, which the checks below compare
    // against.
    column->setContentsMargins(0, 0, 0, 0);
    auto* control = new RecordControl(&recorder, &window);
    column->addWidget(control);
    window.setFixedWidth(PreviewProgramView::centreColumnWidth);
    window.show();
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    recorder.byFile = {{"Program", {21, 0, 0}}, {"Cam 1", {0, 0, 2}}};
    // The fake keeps the total and the list of files apart, so both are set: 21 + 2 = 23.
    recorder.losses = {21, 0, 2};
    recorder.changed();
    // Applies the layout now instead of waiting for the event loop, so the height read below
    // belongs to the new text.
    column->activate();

    QLabel* line = control->lostFramesLabel();
    ASSERT_EQ(line->text(), "Lost 23 frames: Program 21, Cam 1 2");
    // Guards the test itself: if the text fitted on one line, the checks below would pass without
    // any wrapping.
    ASSERT_GT(QFontMetrics(line->font()).horizontalAdvance(line->text()), PreviewProgramView::centreColumnWidth)
        << "the case needs a line wider than the column";
    EXPECT_LE(line->minimumSizeHint().width(), PreviewProgramView::centreColumnWidth) << "it fits the column";
    // A wrapping label needs more height the narrower it is; less than this would hide its last
    // line.
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "every line of it is shown";
}

TEST(RecordAndStreamControls, WithoutTheirManagersTheyAreDisabled) {
    QWidget window;
    auto* record = new RecordControl(nullptr, &window);
    auto* stream = new StreamControl(nullptr, &window);
    window.show();
    EXPECT_FALSE(record->recordButton()->isEnabled());
    EXPECT_FALSE(record->settingsButton()->isEnabled());
    EXPECT_FALSE(stream->streamButton()->isEnabled());
    // Clicks on the disabled buttons must do nothing, as there is no manager to call.
    QTest::mouseClick(record->recordButton(), Qt::LeftButton);
    QTest::mouseClick(stream->streamButton(), Qt::LeftButton);

    // A manager plugged in later brings the controls to life.
    FakeRecorder recorder;
    record->setRecorder(&recorder);
    EXPECT_TRUE(record->recordButton()->isEnabled());
    // The recorder is declared after the window and so is destroyed first; unplugging it keeps the
    // control from holding a pointer to it then.
    record->setRecorder(nullptr);
    recorder.changed();  // no longer observed
    EXPECT_FALSE(record->recordButton()->isEnabled());
}

// A start that waits for the keyring says so under the button, whole, within the
// console's centre column.
TEST(StreamControl, AStartWaitingForTheKeyringSaysSoWithinTheCentreColumn) {
    FakeStreamer streamer;
    QWidget column;
    column.setFixedWidth(PreviewProgramView::centreColumnWidth);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* control = new StreamControl(&streamer, &column);
    layout->addWidget(control);
    // The stretch takes up the spare height, so the label gets what its layout asks for and the
    // height check below cannot pass merely because the window is tall.
    layout->addStretch(1);
    column.resize(PreviewProgramView::centreColumnWidth, 300);
    column.show();
    // The last value is what turns a connecting stream into one that waits for the keyring. It is
    // written directly and announced by hand; the plain set() further down goes back to the
    // ordinary connecting text.
    streamer.current = {StreamStatus::State::connecting, {}, true};
    streamer.observers.notify();
    // The layouts follow the new text.
    QApplication::processEvents();
    QApplication::processEvents();
    const QLabel* label = control->connectingLabel();
    EXPECT_TRUE(label->isVisibleTo(&column));
    EXPECT_EQ(label->text(), "WAITING FOR KEYRING…");
    EXPECT_EQ(control->streamButton()->toolTip(), "Stop streaming");
    // The space the wrapped text needs at the label's actual width; the label must be at least
    // that wide and high.
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                           Qt::TextWordWrap | Qt::AlignHCenter, label->text());
    EXPECT_LE(label->width(), PreviewProgramView::centreColumnWidth);
    EXPECT_LE(needed.width(), label->width());
    EXPECT_LE(needed.height(), label->height()) << "the text is cut";

    streamer.set(StreamStatus::State::connecting);
    EXPECT_EQ(label->text(), "CONNECTING…");
}

// A link too slow for the stream is said on the lost-frames line while it lasts, with
// the sound it costs; afterwards the line counts as before and the tooltip keeps why.
TEST(StreamControl, ALinkTooSlowIsSaidWithWhatTheStreamLoses) {
    FakeStreamer streamer;
    QWidget window;
    auto* control = new StreamControl(&streamer, &window);
    window.show();
    streamer.set(StreamStatus::State::live, 30);
    struct Case {
        FrameLosses losses;
        bool losing;
        bool tooSlow;
        double sound;
        const char* text;
        const char* tip;  // in the tooltip
    };
    // One loss has 40 frames left out for the link, the other has 2 rendered late besides, which
    // makes 42.
    FrameLosses link, both;
    link.linkTooSlow = both.linkTooSlow = 40;
    both.renderLate = 2;
    // The cause stands in the line while the link is too slow, and sound is mentioned there only
    // if some was left out, as the second case with 0 shows. Once the link keeps up, the line goes
    // back to plain counts although the 40 frames are still in the total, and the tooltip goes on
    // naming them.
    for (const Case& c : {Case{link, true, true, 1.6, "Losing frames (40) and sound: link too slow", "40 link too slow"},
                          Case{link, true, true, 0, "Losing frames (40): link too slow", "left out to keep it live"},
                          Case{both, true, false, 1.6, "Losing frames (42)", "2 render late, 40 link too slow"},
                          Case{both, false, false, 1.6, "Lost 42 frames", "Sound left out with them: 1.6 s"},
                          Case{{2, 0, 0}, true, false, 0, "Losing frames (2)", "2 render late"}}) {
        SCOPED_TRACE(c.text);
        streamer.losses = c.losses;
        streamer.losing = c.losing;
        streamer.linkTooSlow = c.tooSlow;
        streamer.soundLeftOut = c.sound;
        streamer.observers.notify();
        EXPECT_TRUE(control->lostFramesLabel()->isVisibleTo(control));
        EXPECT_EQ(control->lostFramesLabel()->text(), c.text);
        EXPECT_TRUE(control->lostFramesLabel()->toolTip().contains(c.tip))
            << control->lostFramesLabel()->toolTip().toStdString();
    }
    // The last case, with 2 late frames and none lost to the link, is still in place after the
    // loop. Its tooltip must not carry over the cause from the cases before.
    EXPECT_FALSE(control->lostFramesLabel()->toolTip().contains("link too slow")) << "where the link lost none";
}

TEST(StreamControl, ClicksFollowTheStateAndStatusLinesShowUnderTheButton) {
    FakeStreamer streamer;
    QWidget window;
    auto* control = new StreamControl(&streamer, &window);
    int sheets = 0;
    control->setSettingsSheetFactory(countingSheet(sheets));
    window.show();

    // Idle: the click opens the settings, where a stream is started.
    EXPECT_EQ(control->shownStatusLine(), StreamStatusLine::none);
    QTest::mouseClick(control->streamButton(), Qt::LeftButton);
    EXPECT_EQ(sheets, 1);
    // The click on an idle button goes to the settings sheet and must not reach the streamer.
    EXPECT_EQ(streamer.stops, 0);

    streamer.set(StreamStatus::State::connecting);
    EXPECT_TRUE(control->connectingLabel()->isVisibleTo(control));
    EXPECT_EQ(control->connectingLabel()->text(), "CONNECTING…");

    // 3725 seconds is 3600 + 2 x 60 + 5, hence 1:02:05.
    streamer.set(StreamStatus::State::live, 3725);
    EXPECT_TRUE(control->liveReadout()->isVisibleTo(control));
    EXPECT_FALSE(control->connectingLabel()->isVisibleTo(control));
    EXPECT_EQ(control->elapsedText(), "1:02:05");

    streamer.set(StreamStatus::State::error);
    EXPECT_TRUE(control->failedButton()->isVisibleTo(control));
    EXPECT_EQ(control->streamButton()->toolTip(), "Stop streaming");
    EXPECT_EQ(control->streamButton()->dotColor(), SystemColors::red());
    // "STREAM FAILED" opens the settings (where the message is shown) ...
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) d->close();
    QTest::mouseClick(control->failedButton(), Qt::LeftButton);
    EXPECT_EQ(sheets, 2);
    // ... and the stream button stops the failed stream, back to idle.
    QTest::mouseClick(control->streamButton(), Qt::LeftButton);
    // The failed stream is stopped once, and the fake's return to idle takes the status line away
    // with it.
    EXPECT_EQ(streamer.stops, 1);
    EXPECT_EQ(control->shownStatusLine(), StreamStatusLine::none);
}
