/*
 * Shows a streamer's state as one button with status lines below it, and starts or stops from
 * there. Every change ends in refresh, which reads the streamer afresh, sets the button, the
 * visible lines and their texts, and then has them fitted to the status height if one is set. The
 * streamer's notifications, a click and a change of streamer all take this path, while a resize or
 * a new status height only fits the lines again. The streamer may be null: the control then looks
 * idle and is disabled.
 */
#include "ui/main/StreamControl.h"

#include "ui/style/FrameLossLabel.h"

#include "record/Streamer.h"
#include "ui/main/ElapsedReadout.h"
#include "ui/style/FormatElapsed.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/main/StatusDotButton.h"
#include "ui/main/StatusLines.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kalmo {

// Holds all that depends on the state alone, so the picture and the action cannot disagree:
// refresh uses the colours, help text and status line, clicked uses the click.
StreamControlLook streamControlLook(StreamStatus::State state) {
    const QString stop = QStringLiteral("Stop streaming");
    switch (state) {
    case StreamStatus::State::idle:
        return {SystemColors::green(0.35), ConsolePalette::secondaryText(), ConsolePalette::insetBackground(),
                QStringLiteral("Configure and start streaming Program via RTMP"), StreamClick::openSettings,
                StreamStatusLine::none};
    case StreamStatus::State::connecting:
        return {SystemColors::yellow(), Qt::white, SystemColors::yellow(0.5), stop, StreamClick::stopStream,
                StreamStatusLine::connecting};
    case StreamStatus::State::live:
        return {SystemColors::green(), Qt::white, SystemColors::green(0.85), stop, StreamClick::stopStream,
                StreamStatusLine::live};
    // After a failure the main button still stops the stream; the settings are reached through the
    // "STREAM FAILED" line below it.
    case StreamStatus::State::error:
        return {SystemColors::red(), Qt::white, ConsolePalette::insetBackground(), stop, StreamClick::stopStream,
                StreamStatusLine::failed};
    }
    // Reached for a value that none of the cases names.
    return {};
}

StreamControl::StreamControl(Streamer* streamer, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing);

    button_ = new StatusDotButton(QStringLiteral("Stream"), this);
    connect(button_, &QAbstractButton::clicked, this, &StreamControl::clicked);
    outer->addWidget(button_);

    // What stands under the button. Given less room than its lines need, it is the one
    // that gives way (they are cut off at its bottom): the button keeps its height.
    lines_ = new QWidget(this);
    // An explicit minimum takes precedence over the one the inner layout works out from its lines.
    // It has to be 1, as Qt treats a minimum of 0 as not set.
    lines_->setMinimumHeight(1);
    outer->addWidget(lines_, 1);
    auto* column = new QVBoxLayout(lines_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    connecting_ = new QLabel(QStringLiteral("CONNECTING…"), lines_);
    connecting_->setAlignment(Qt::AlignCenter);
    // "WAITING FOR KEYRING…" takes two lines of the centre column.
    connecting_->setWordWrap(true);
    connecting_->setFont(systemFont(8, QFont::Bold));
    connecting_->setStyleSheet(
        QStringLiteral("color: %1;").arg(colourCss(SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.6))));
    column->addWidget(connecting_);

    live_ = new ElapsedReadout(QStringLiteral("STREAMING"), SystemColors::green(), lines_);
    column->addWidget(live_);

    failed_ = new QPushButton(QStringLiteral("STREAM FAILED"), lines_);
    failed_->setFlat(true);
    failed_->setFont(systemFont(8, QFont::Bold));
    failed_->setCursor(Qt::PointingHandCursor);
    failed_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                               .arg(colourCss(SystemColors::red())));
    connect(failed_, &QPushButton::clicked, this, &StreamControl::showSettings);
    column->addWidget(failed_);

    reason_ = new QLabel(lines_);
    reason_->setWordWrap(true);
    reason_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    reason_->setFont(systemFont(8));
    reason_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(SystemColors::red())));
    column->addWidget(reason_);

    lost_ = new FrameLossLabel(QStringLiteral("the stream"), lines_);
    column->addWidget(lost_);
    // Room to spare in a fixed status height stays below the lines.
    column->addStretch(1);

    // Comes last because it runs refresh, which touches every widget made above.
    setStreamer(streamer);
}

StreamControl::~StreamControl() = default;

QString StreamControl::elapsedText() const { return live_->text(); }

QLabel* StreamControl::lostFramesLabel() const { return lost_; }

void StreamControl::setStreamer(Streamer* streamer) {
    // The old subscription is released before the pointer changes, so none to the previous
    // streamer is held beside the new one.
    subscription_.reset();
    streamer_ = streamer;
    if (streamer_) subscription_ = streamer_->observe([this] { refresh(); });
    // Called directly as well, since a null streamer has nobody to notify and the control must
    // still turn idle.
    refresh();
}

void StreamControl::setSettingsSheetFactory(SettingsSheetFactory factory) { sheet_.setFactory(std::move(factory)); }

bool StreamControl::isShowingSettings() const { return sheet_.isShowing(); }

// The sheet goes over the top-level window, not just over this control.
void StreamControl::showSettings() { sheet_.show(window()); }

void StreamControl::clicked() {
    if (!streamer_) return;
    // Decided by the state at the moment of the click, not by the one last drawn.
    if (streamControlLook(streamer_->status().state).click == StreamClick::stopStream)
        streamer_->stop();
    else
        showSettings();
    // Shows the outcome at once, without relying on a notification.
    refresh();
}

void StreamControl::refresh() {
    const bool available = streamer_ != nullptr;
    const StreamStatus::State state = available ? streamer_->status().state : StreamStatus::State::idle;
    const StreamControlLook look = streamControlLook(state);
    button_->setLook(look.dot, look.foreground, look.background);
    button_->setToolTip(look.helpText);
    button_->setEnabled(available);
    line_ = look.statusLine;
    connecting_->setVisible(line_ == StreamStatusLine::connecting);
    // Set even while the label is hidden, so no keyring wording is left over when it next appears.
    connecting_->setText(available && streamer_->status().waitsForKeyring ? QStringLiteral("WAITING FOR KEYRING…")
                                                                         : QStringLiteral("CONNECTING…"));
    live_->setVisible(line_ == StreamStatusLine::live);
    failed_->setVisible(line_ == StreamStatusLine::failed);
    // The failed line implies a streamer: without one the state above is idle, whose line is none.
    // That is why the pointer is used unchecked here.
    const QString reason = line_ == StreamStatusLine::failed ? streamer_->status().errorMessage : QString();
    // Fitting may replace the label's text by a shortened one, so the whole reason is kept here
    // for the next fitting.
    reasonText_ = reason;
    reason_->setText(reason);
    reason_->setVisible(!reason.isEmpty());
    failed_->setToolTip(reason);
    live_->setElapsed(available ? streamer_->elapsed() : 0);
    // Kept after the stream stops, until it starts again. A link too slow for the stream
    // is said while it lasts, with what it costs besides pictures.
    QString why;
    if (available && streamer_->isLinkTooSlow())
        why = streamer_->soundSecondsLeftOut() > 0 ? QStringLiteral(" and sound: link too slow")
                                                   : QStringLiteral(": link too slow");
    lost_->setLosses(available ? streamer_->frameLosses() : FrameLosses{},
                     available && streamer_->isLosingFrames(), {}, why,
                     available && streamer_->soundSecondsLeftOut() > 0
                         ? QStringLiteral("Sound left out with them: %1 s.").arg(streamer_->soundSecondsLeftOut(), 0, 'f', 1)
                         : QString());
    // Has to follow all of the above, because the fitting counts only lines that are not hidden
    // and starts from their whole texts.
    fitLines();
}

void StreamControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width wraps the texts differently, so a line cut before may now fit whole, or the
    // other way round.
    fitLines();
}

void StreamControl::setStatusHeight(std::optional<int> height) {
    statusHeight_ = height;
    fitLines();
}

int StreamControl::buttonHeight() const { return button_->sizeHint().height(); }

// The tallest possible first line, with two text lines counted for the keyring wording, then one
// line each for reason and losses. With a first line of 24, a spacing of 4 and lines of 10 this is
// 24 + 4 + 10 + 4 + 10 = 52.
int StreamControl::leastStatusHeight() const {
    const int firstLine = std::max({live_->sizeHint().height(), 2 * wrappedLineHeight(connecting_->font()),
                                    failed_->sizeHint().height()});
    return firstLine + spacing + wrappedLineHeight(reason_->font()) + spacing + wrappedLineHeight(lost_->font());
}

// The larger of the live and the failed arrangement, which never show together, each with two
// lines of losses. With a readout and a failure line of 20, a spacing of 4, a reason of 30 and
// losses of 20, live needs 44 and failed 78, so the result is 78.
int StreamControl::fullStatusHeight() const {
    const int lossLines = 2 * wrappedLineHeight(lost_->font());
    const int failed = failed_->sizeHint().height() + spacing + reasonLines * wrappedLineHeight(reason_->font());
    return std::max(live_->sizeHint().height() + spacing + lossLines, failed + spacing + lossLines);
}

void StreamControl::fitLines() {
    // The lines' height tells the layouts above at once, not a turn later.
    lines_->updateGeometry();
    const int width = contentsRect().width();
    // Without a set height nothing is cut, and without a width no wrapping can be measured.
    if (!statusHeight_ || width <= 0) return;
    // The state's own line keeps its height (a start waiting for the keyring says so
    // whole); the losses come next, then the failure's reason in what is left.
    std::vector<QWidget*> fixed;
    // Tests isHidden, not isVisible: the latter is false for every child until the window is
    // shown, and the fitting would then leave these items out.
    for (QWidget* w : {static_cast<QWidget*>(connecting_), static_cast<QWidget*>(live_), static_cast<QWidget*>(failed_)})
        if (!w->isHidden()) fixed.push_back(w);
    std::vector<FittedStatusLine> lines;
    // The whole text is passed, not what the label shows, which may already be cut; otherwise a
    // line could never grow back.
    if (!lost_->isHidden()) lines.push_back({lost_, lost_->wholeText(), 0, lost_->wholeToolTip()});
    if (!reason_->isHidden()) lines.push_back({reason_, reasonText_, 0, {}});
    fitStatusLines(width, *statusHeight_, spacing, fixed, lines);
}

} // namespace kalmo
