/*
 * Shows a recorder's state and starts or stops it. The control keeps no recording state of its
 * own: the recorder's observer, a click and a change of recorder all lead to refresh, which reads
 * everything again. Refresh decides which lines are visible and stores the failure text; fitLines
 * then cuts the texts to the room there is. That order matters, because fitLines goes by which
 * lines are hidden. A resize or a new status height runs only the second step, on the stored
 * texts.
 */
#include "ui/main/RecordControl.h"

#include "ui/style/FrameLossLabel.h"

#include "record/Recorder.h"
#include "ui/main/ElapsedReadout.h"
#include "ui/style/FormatElapsed.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/main/StatusDotButton.h"
#include "ui/main/StatusLines.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kalmo {

// The colours and tooltip depend on this one flag; a missing recorder gets the idle look and is
// told apart only by the button being disabled.
RecordControlLook recordControlLook(bool isRecording) {
    if (isRecording)
        return {SystemColors::red(), Qt::white, SystemColors::withAlpha(ConsolePalette::programRed(), 0.85),
                QStringLiteral("Stop recording")};
    return {SystemColors::red(0.35), ConsolePalette::secondaryText(), ConsolePalette::insetBackground(),
            QStringLiteral("Start recording into the remembered folder (choose one first time, or from the menu "
                           "below)")};
}

QString recordSettingsCaption(RecordingFormat format, bool recordProgramEnabled) {
    QString caption = labelOf(format);
    if (!recordProgramEnabled) caption += QStringLiteral(" · ISO only");
    return caption;
}

QColor RecordControl::lostFramesColour() { return FrameLossLabel::colour(); }

RecordControl::RecordControl(Recorder* recorder, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing);

    button_ = new StatusDotButton(QStringLiteral("Record"), this);
    connect(button_, &QAbstractButton::clicked, this, &RecordControl::clicked);
    outer->addWidget(button_);

    // What stands under the button. Given less room than its lines need, it is the one
    // that gives way (they are cut off at its bottom): the button keeps its height.
    lines_ = new QWidget(this);
    // An explicit minimum takes the place of the one the inner layout asks for. Without it the
    // lines would force their full height on the control.
    lines_->setMinimumHeight(1);
    outer->addWidget(lines_, 1);
    auto* column = new QVBoxLayout(lines_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    readout_ = new ElapsedReadout(QStringLiteral("RECORDING"), SystemColors::red(), lines_);
    column->addWidget(readout_);

    dropped_ = new FrameLossLabel(QStringLiteral("the files"), lines_);
    column->addWidget(dropped_);

    settings_ = new QPushButton(lines_);
    settings_->setFlat(true);
    settings_->setFont(systemFont(8, QFont::Medium));
    settings_->setCursor(Qt::PointingHandCursor);
    settings_->setToolTip(QStringLiteral(
        "Recording & Streaming Settings — format, bitrate, split-recording, destination folder, RTMP"));
    settings_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                                 .arg(colourCss(SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.6))));
    connect(settings_, &QPushButton::clicked, this, &RecordControl::showSettings);
    column->addWidget(settings_);

    failure_ = new QLabel(lines_);
    failure_->setWordWrap(true);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setFont(systemFont(8, QFont::Medium));
    failure_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(SystemColors::red())));
    column->addWidget(failure_);
    // Room to spare in a fixed status height stays below the lines.
    column->addStretch(1);

    setRecorder(recorder);
}

RecordControl::~RecordControl() = default;

QAbstractButton* RecordControl::settingsButton() const { return settings_; }

QLabel* RecordControl::lostFramesLabel() const { return dropped_; }

QString RecordControl::elapsedText() const { return readout_->text(); }

void RecordControl::setRecorder(Recorder* recorder) {
    // The old subscription ends before the pointer changes, so the former recorder can no longer
    // trigger a refresh of this control. A null recorder is allowed and leaves the control
    // disabled.
    subscription_.reset();
    recorder_ = recorder;
    if (recorder_) subscription_ = recorder_->observe([this] { refresh(); });
    refresh();
}

void RecordControl::setSettingsSheetFactory(SettingsSheetFactory factory) { sheet_.setFactory(std::move(factory)); }

bool RecordControl::isShowingSettings() const { return sheet_.isShowing(); }

void RecordControl::showSettings() { sheet_.show(window()); }

void RecordControl::clicked() {
    if (!recorder_) return;
    // What the click does depends on the state at the moment of the click.
    if (recorder_->isRecording())
        recorder_->stopRecording();
    else
        recorder_->startRecording();
    // Shows the outcome at once, including a start that failed, without relying on the observer
    // being called for it.
    refresh();
}

void RecordControl::refresh() {
    const bool available = recorder_ != nullptr;
    const bool recording = available && recorder_->isRecording();
    const RecordControlLook look = recordControlLook(recording);
    button_->setLook(look.dot, look.foreground, look.background);
    button_->setToolTip(look.helpText);
    button_->setEnabled(available);
    // The running time and the settings button share one place: exactly one of them is shown, and
    // fitLines and the height calculations build on that.
    readout_->setVisible(recording);
    settings_->setVisible(!recording);
    settings_->setEnabled(available);
    if (available) {
        settings_->setText(recordSettingsCaption(recorder_->recordingFormat(), recorder_->recordProgramEnabled()));
        readout_->setElapsed(recorder_->elapsed());
    } else {
        settings_->setText({});
        readout_->setElapsed(0);
    }
    // Kept after Stop, until the next recording starts.
    dropped_->setLosses(available ? recorder_->frameLosses() : FrameLosses{}, recording && recorder_->isLosingFrames(),
                        available ? recorder_->frameLossesByFile() : std::vector<FileFrameLosses>{});
    // Shown while recording too: a part that failed while the next one records.
    QString failure = available ? recorder_->startFailure() : QString();
    // Laid out on the main thread: a few lines at most, whatever the recorder says.
    constexpr qsizetype longest = 1000;
    const QString list = available ? recorder_->startFailureList() : QString();
    // The ellipsis counts towards the limit: a text of 1500 characters becomes its first 999 plus
    // the sign, 1000 in all. The separate list is not shortened, as it is used only for the
    // tooltip.
    if (failure.size() > longest) failure = failure.left(longest - 1) + QChar(0x2026);
    // Stored rather than put on the label, because fitLines may shorten what the label shows and
    // must start from the whole text again at the next width.
    failureText_ = failure;
    failureList_ = list;
    failure_->setVisible(!failure.isEmpty());
    fitLines();
}

void RecordControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitLines();
}

void RecordControl::setStatusHeight(std::optional<int> height) {
    statusHeight_ = height;
    fitLines();
}

int RecordControl::buttonHeight() const { return button_->sizeHint().height(); }

// The height that still leaves one line each for losses and failure under the first line. The
// taller of the running time and the settings button counts, so the result does not change when a
// recording starts or stops.
int RecordControl::leastStatusHeight() const {
    const int firstLine = std::max(readout_->sizeHint().height(), settings_->sizeHint().height());
    return firstLine + spacing + wrappedLineHeight(dropped_->font()) + spacing + wrappedLineHeight(failure_->font());
}

// The height with two lines of losses and the full number of failure lines. Both parts are counted
// even while hidden, so the room asked for stays the same when a failure appears.
int RecordControl::fullStatusHeight() const {
    const int lossLines = 2 * wrappedLineHeight(dropped_->font());
    const int failure = failureLines * wrappedLineHeight(failure_->font());
    return std::max(readout_->sizeHint().height() + spacing + lossLines + spacing + failure,
                    settings_->sizeHint().height() + spacing + lossLines + spacing + failure);
}

void RecordControl::fitLines() {
    const int width = contentsRect().width();
    // Before the first layout there is no width to wrap at. The whole text is set for now, and the
    // resize that brings a width fits it.
    if (width <= 0) {
        failure_->setText(failureText_);
        failure_->setToolTip(failureList_.isEmpty() ? failureText_ : failureList_);
        return;
    }
    if (statusHeight_) {
        // The running time or the settings button keep their height; the losses come
        // next, then the failure in what is left.
        std::vector<QWidget*> fixed{readout_->isHidden() ? static_cast<QWidget*>(settings_) : readout_};
        std::vector<FittedStatusLine> lines;
        if (!dropped_->isHidden()) lines.push_back({dropped_, dropped_->wholeText(), 0, dropped_->wholeToolTip()});
        // The failure comes last and so gets what is left. Its tooltip carries the list where
        // there is one and the whole text otherwise, so a shortened line can still be read.
        if (!failure_->isHidden())
            lines.push_back({failure_, failureText_, failureLines, failureList_.isEmpty() ? failureText_ : failureList_});
        fitStatusLines(width, *statusHeight_, spacing, fixed, lines);
    } else {
        // Without a status height, 1 << 20 (1048576) is more than any real layout reaches, so only
        // the number of failure lines limits the text. Nothing else competes for the room, so no
        // other line is passed.
        fitStatusLines(width, 1 << 20, spacing, {},
                       {{failure_, failureText_, failureLines, failureList_.isEmpty() ? failureText_ : failureList_}});
    }
    // The lines' height tells the layouts above at once, not a turn later.
    lines_->updateGeometry();
}

} // namespace kalmo
