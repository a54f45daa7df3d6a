#include "ui/main/StreamControl.h"

#include "ui/style/FrameLossLabel.h"

#include "record/Streamer.h"
#include "ui/main/ElapsedReadout.h"
#include "ui/style/FormatElapsed.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/main/StatusDotButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalmo {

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
    case StreamStatus::State::error:
        return {SystemColors::red(), Qt::white, ConsolePalette::insetBackground(), stop, StreamClick::stopStream,
                StreamStatusLine::failed};
    }
    return {};
}

StreamControl::StreamControl(Streamer* streamer, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    button_ = new StatusDotButton(QStringLiteral("Stream"), this);
    connect(button_, &QAbstractButton::clicked, this, &StreamControl::clicked);
    column->addWidget(button_);

    connecting_ = new QLabel(QStringLiteral("CONNECTING…"), this);
    connecting_->setAlignment(Qt::AlignCenter);
    // "WAITING FOR KEYRING…" takes two lines of the centre column.
    connecting_->setWordWrap(true);
    connecting_->setFont(systemFont(8, QFont::Bold));
    connecting_->setStyleSheet(
        QStringLiteral("color: %1;").arg(colourCss(SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.6))));
    column->addWidget(connecting_);

    live_ = new ElapsedReadout(QStringLiteral("STREAMING"), SystemColors::green(), this);
    column->addWidget(live_);

    failed_ = new QPushButton(QStringLiteral("STREAM FAILED"), this);
    failed_->setFlat(true);
    failed_->setFont(systemFont(8, QFont::Bold));
    failed_->setCursor(Qt::PointingHandCursor);
    failed_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                               .arg(colourCss(SystemColors::red())));
    connect(failed_, &QPushButton::clicked, this, &StreamControl::showSettings);
    column->addWidget(failed_);

    reason_ = new QLabel(this);
    reason_->setWordWrap(true);
    reason_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    reason_->setFont(systemFont(8));
    reason_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(SystemColors::red())));
    column->addWidget(reason_);

    lost_ = new FrameLossLabel(QStringLiteral("the stream"), this);
    column->addWidget(lost_);

    setStreamer(streamer);
}

StreamControl::~StreamControl() = default;

QString StreamControl::elapsedText() const { return live_->text(); }

QLabel* StreamControl::lostFramesLabel() const { return lost_; }

void StreamControl::setStreamer(Streamer* streamer) {
    subscription_.reset();
    streamer_ = streamer;
    if (streamer_) subscription_ = streamer_->observe([this] { refresh(); });
    refresh();
}

void StreamControl::setSettingsSheetFactory(SettingsSheetFactory factory) { sheet_.setFactory(std::move(factory)); }

bool StreamControl::isShowingSettings() const { return sheet_.isShowing(); }

void StreamControl::showSettings() { sheet_.show(window()); }

void StreamControl::clicked() {
    if (!streamer_) return;
    if (streamControlLook(streamer_->status().state).click == StreamClick::stopStream)
        streamer_->stop();
    else
        showSettings();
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
    connecting_->setText(available && streamer_->status().waitsForKeyring ? QStringLiteral("WAITING FOR KEYRING…")
                                                                         : QStringLiteral("CONNECTING…"));
    live_->setVisible(line_ == StreamStatusLine::live);
    failed_->setVisible(line_ == StreamStatusLine::failed);
    const QString reason = line_ == StreamStatusLine::failed ? streamer_->status().errorMessage : QString();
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
                     available && streamer_->isLosingFrames(), {}, why);
    if (available && streamer_->soundSecondsLeftOut() > 0)
        lost_->setToolTip(lost_->toolTip() + QStringLiteral(" Sound left out with them: %1 s.")
                                                 .arg(streamer_->soundSecondsLeftOut(), 0, 'f', 1));
}

} // namespace kalmo
