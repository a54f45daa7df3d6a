/*
 * Puts the whole console in a window, takes it through many record, stream and music states, and
 * checks that the controls an operator aims at keep their rectangles. The fixture builds the
 * console with a real monitor row on fake recorders, streamers and meters, and plain widgets of
 * fixed height stand for the rows below. For each window size the test notes the places once, then
 * sets a state, announces it, lets the layout settle and compares. It also checks that the texts
 * of the record and stream controls fit.
 */
#include "record/RecordingJournal.h"
#include "ui/MainPanelsFakes.h"
#include "ui/main/ConsoleFakes.h"
#include "ui/main/LevelMeterView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/main/RecordControl.h"
#include "ui/main/StatusDotButton.h"
#include "ui/main/StreamControl.h"
#include "ui/main/TopBarView.h"
#include "ui/style/ConsoleButton.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>
#include <functional>
#include <map>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Lets a test set the losses and the losing flag separately, so a stream can have lost frames
// earlier without losing any now.
class LosingStreamer : public FakeStreamer {
public:
    FrameLosses frameLosses() const override { return losses; }
    bool isLosingFrames() const override { return losing; }
    FrameLosses losses;
    bool losing = false;
};

// The whole console in a main window, its monitor row with fake recording and
// streaming, and rows below it as high as the application's.
class ConsoleGeometry : public ConsoleFixture {
protected:
    ConsoleGeometry() {
        ConsoleRows rows;
        // The row is created by the console when it calls this factory, and the pointer is kept
        // here so that the test can reach its controls.
        rows.previewProgram = [this](QWidget* parent) {
            MonitorRowPeers peers;
            peers.recorder = &recorder;
            peers.streamer = &streamer;
            peers.programLevel = &programLevel;
            peers.recordingLevel = &recordingLevel;
            row = new PreviewProgramView(*mixer, std::move(peers), parent);
            return row;
        };
        // The height is captured by value, because the inner function is called after the outer
        // one has returned.
        const auto fixed = [](int height) {
            return [height](QWidget* parent) {
                auto* w = new QWidget(parent);
                w->setFixedHeight(height);
                return w;
            };
        };
        rows.transportControls = fixed(32);
        rows.inputStrip = fixed(150);
        rows.scenesBar = fixed(44);
        content = new ContentView(environment(), rows);
        window.setCentralWidget(content);
    }

    void settle() {
        // Handling one layout request can resize widgets and post further events, so one pass
        // might measure a layout that is still changing.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // Positions are taken in window coordinates so that a shift of a parent shows up too, and the
    // size is included so that a control that grows in place also counts as moved.
    QRect inWindow(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    // Where every control that must stay under the pointer stands now.
    std::map<std::string, QRect> places() const {
        // Keyed by name, so a failed comparison says which control moved and the same keys can be
        // looked up in a later snapshot.
        std::map<std::string, QRect> out{
            {"Cut", inWindow(row->cutButton())},
            {"Fade", inWindow(row->fadeButton())},
            {"meters", inWindow(row->meterBlock())},
            {"MAIN meter", inWindow(row->programMeter())},
            {"REC meter", inWindow(row->recordingMeter())},
            {"Record", inWindow(row->recordControl()->recordButton())},
            {"Stream", inWindow(row->streamControl()->streamButton())},
        };
        for (const TopBarButton& b : topBarButtons())
            out["top bar " + b.spec.title.toStdString()] = inWindow(content->topBar()->button(b.spec.title));
        return out;
    }

    FakeRecorder recorder;
    LosingStreamer streamer;
    FakeLevelMeter programLevel;
    FakeLevelMeter recordingLevel;
    MainWindow window;
    ContentView* content = nullptr;
    PreviewProgramView* row = nullptr;
};

// The text comes from the journal's own notice code with a long file name, so the record control
// is tried with a message as long as an operator could meet.
QString repairNotice() {
    RecordingJournal::Repaired r;
    r.path = QStringLiteral("/shows/Interview with the mayor of the city 2025-03-14 19.05.00.mov");
    r.result = RecordingJournal::Repaired::Result::failed;
    r.outcome.error = "its movie header is damaged";
    return RecordingJournal::notice({r}).text;
}

// Every label of `control` that shows text lies inside the control, and shows all the
// lines its text takes; a text cut to fit stands whole in its tooltip.
void expectLinesFitIn(const QWidget* control, const QString& what) {
    for (const QLabel* label : control->findChildren<QLabel*>()) {
        // isVisibleTo() asks whether the label would show if the control did, which leaves out
        // labels that the present state hides.
        if (!label->isVisibleTo(control) || label->text().isEmpty()) continue;
        SCOPED_TRACE(what.toStdString() + ": " + label->text().toStdString());
        // The label may sit inside nested widgets, so its rectangle is mapped into the control's
        // coordinates before the two are compared.
        const QRect r(label->mapTo(control, QPoint(0, 0)), label->size());
        EXPECT_TRUE(control->rect().contains(r)) << "inside its control";
        // A wrapped label that is too low loses its last lines without changing its text, so its
        // height is compared with what the text needs at its present width.
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line shown";
        }
        // A final ellipsis is taken as the sign of a shortened text, except in the two status
        // texts that end in one themselves. For "Recording sto…" the tooltip must contain
        // "Recording sto".
        if (label->text().endsWith(QChar(0x2026)) && label->text() != QStringLiteral("CONNECTING…") &&
            label->text() != QStringLiteral("WAITING FOR KEYRING…")) {
            EXPECT_TRUE(label->toolTip().contains(label->text().chopped(1))) << "whole in its tooltip";
        }
    }
}

} // namespace

// Cut, Fade, the meters and the top bar's buttons stand where they stood when the console
// was idle, whatever the record and stream controls show and whether music plays, in the
// smallest window and full screen; what the controls say fits their place.
TEST_F(ConsoleGeometry, CutFadeMetersAndTopBarButtonsNeverMoveWithWhatTheConsoleShows) {
    const QString longReason =
        "Could not connect to the server: the connection was refused (the server may not be running, or the "
        "address, the port or the application name may be wrong; check them in the stream settings)";
    // Each entry sets just the fields that differ from the cleared state; the loop below resets
    // the fakes before calling it.
    const struct {
        const char* state;
        std::function<void()> set;
    } states[] = {
        {"recording", [this] {
             recorder.recording = true;
             recorder.elapsedSeconds = 3725;
         }},
        {"recording, losing frames in several files", [this] {
             recorder.recording = true;
             // The losses of the four files add up, column by column, to the total on the next
             // line: 21, then 3, then 2 + 1 = 3.
             recorder.byFile = {{"Program", {21, 0, 0}}, {"Cam 1", {0, 0, 2}}, {"Deck", {0, 3, 0}}, {"Net", {0, 0, 1}}};
             recorder.losses = {21, 3, 3};
             recorder.losing = true;
         }},
        {"recording, a part failed", [this] {
             recorder.recording = true;
             recorder.failure = "Recording stopped — “Cam 3” could not be written: the disk is full";
         }},
        {"idle, repair notice and frames lost", [this] {
             recorder.failure = repairNotice();
             recorder.losses = {0, 12, 0};
             recorder.byFile = {{"Program", {0, 12, 0}}};
         }},
        {"stream connecting", [this] { streamer.current = {StreamStatus::State::connecting, {}, false}; }},
        {"stream waiting for the keyring",
         [this] { streamer.current = {StreamStatus::State::connecting, {}, true}; }},
        {"streaming", [this] {
             streamer.current = {StreamStatus::State::live, {}, false};
             streamer.elapsedSeconds = 323;
         }},
        {"streaming, losing frames", [this] {
             streamer.current = {StreamStatus::State::live, {}, false};
             streamer.losses = {0, 5010, 0};
             streamer.losing = true;
         }},
        {"stream failed", [this, &longReason] {
             streamer.current = {StreamStatus::State::error, longReason, false};
             streamer.losses = {0, 262, 0};
         }},
        {"recording and streaming, both losing", [this] {
             recorder.recording = true;
             recorder.losses = {4, 0, 0};
             recorder.losing = true;
             recorder.failure = repairNotice();
             streamer.current = {StreamStatus::State::live, {}, false};
             streamer.losses = {0, 77, 0};
             streamer.losing = true;
         }},
        {"music playing", [this] { music.setPlaying(true); }},
    };
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {{"smallest window", QSize(MainWindow::minimumWidth, MainWindow::minimumHeight)},
                 {"full screen", QSize(1920, 1080)}};

    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        window.show();
        settle();
        // Taken anew for each size, since resizing the window moves the controls by itself.
        const auto idle = places();
        // Comparing places alone would accept a button that is cut off in the same way in each
        // state, so being wholly inside the row is checked separately.
        for (const QWidget* button : {static_cast<QWidget*>(row->cutButton()), static_cast<QWidget*>(row->fadeButton())})
            EXPECT_TRUE(row->rect().contains(QRect(button->mapTo(row, QPoint(0, 0)), button->size())))
                << "whole inside the monitor row";
        for (const auto& s : states) {
            SCOPED_TRACE(s.state);
            // Everything the states touch is put back first, so that a failure, a loss count or a
            // running time from one state does not show in the next.
            recorder.recording = false;
            recorder.elapsedSeconds = 0;
            recorder.failure.clear();
            recorder.losses = {};
            recorder.byFile.clear();
            recorder.losing = false;
            streamer.current = {};
            streamer.elapsedSeconds = 0;
            streamer.losses = {};
            streamer.losing = false;
            music.setPlaying(false);
            s.set();
            // Writing the fakes' fields tells nobody, so the recorder and the streamer are made to
            // announce the change. The music fake needs no such call, as setPlaying() notifies its
            // observers.
            recorder.changed();
            streamer.observers.notify();
            settle();
            const auto now = places();
            // The loop runs over the first snapshot, and at() throws if a control has no entry in
            // the new one, so a missing control cannot pass unnoticed.
            for (const auto& [what, place] : idle) EXPECT_EQ(now.at(what), place) << what;
            expectLinesFitIn(row->recordControl(), "record");
            expectLinesFitIn(row->streamControl(), "stream");
            // QRect::bottom() is the last row of pixels inside the rectangle, so controls that
            // touch still pass: one ending at row 99 lies above one starting at row 100. Together
            // the two checks keep record, stream and Cut stacked in that order without overlap.
            EXPECT_LT(inWindow(row->recordControl()).bottom(), inWindow(row->streamControl()).top());
            EXPECT_LT(inWindow(row->streamControl()).bottom(), inWindow(row->cutButton()).top());
        }
        // The smallest window is left out, since it has less height to share among the rows.
        if (size.size == QSize(1920, 1080)) {
            EXPECT_GE(row->meterBlock()->height(), 180) << "full screen leaves the meters their height";
        }
    }
}
