/*
 * Lays out a row of transport controls for one media file and keeps it in step with that file.
 * Clicks, mark changes and scrubbing go to the input or its player, and the widgets are not
 * updated directly in response. The input's change signals lead to refresh(), which reads the
 * whole state again, so changes made elsewhere show up in the same way.
 */
#include "ui/strip/MediaTransportControls.h"

#include "sources/MediaFileInput.h"
#include "ui/strip/TransportMarkChip.h"
#include "ui/strip/TransportRules.h"
#include "ui/strip/TransportScrubSlider.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace kalmo {

MediaTransportControls::MediaTransportControls(std::shared_ptr<MediaFileInput> media, QWidget* parent)
    : QWidget(parent), media_(std::move(media)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(12);

    playPause_ = new QToolButton(this);
    playPause_->setIconSize(QSize(14, 14));
    connect(playPause_, &QToolButton::clicked, this, &MediaTransportControls::playPause);
    row->addWidget(playPause_, 0, Qt::AlignVCenter);

    inChip_ = new TransportMarkChip(TransportMark::in, this);
    // A click sets the mark without naming a time, while a clear request passes std::nullopt. The
    // lambda also keeps the bool that clicked() carries from reaching setMarkIn().
    connect(inChip_, &QAbstractButton::clicked, this, [this] { media_->setMarkIn(); });
    connect(inChip_, &TransportMarkChip::clearRequested, this,
            [this] { media_->setMarkIn(std::nullopt); });
    row->addWidget(inChip_, 0, Qt::AlignVCenter);

    scrub_ = new TransportScrubSlider(this);
    connect(scrub_, &TransportScrubSlider::scrubbed, this, &MediaTransportControls::scrubTo);
    // The only item with a stretch factor, so the slider takes all the spare width of the row.
    row->addWidget(scrub_, 1, Qt::AlignVCenter);

    outChip_ = new TransportMarkChip(TransportMark::out, this);
    connect(outChip_, &QAbstractButton::clicked, this, [this] { media_->setMarkOut(); });
    connect(outChip_, &TransportMarkChip::clearRequested, this,
            [this] { media_->setMarkOut(std::nullopt); });
    row->addWidget(outChip_, 0, Qt::AlignVCenter);

    remaining_ = new QLabel(this);
    QFont digits = font();
    setConsoleFontSize(digits, 15);
    digits.setWeight(QFont::DemiBold);
    // DejaVu Sans draws every digit the same width, so the time does not jitter.
    remaining_->setFont(digits);
    // A fixed width keeps the slider from growing or shrinking when the remaining time gains or
    // loses a digit.
    remaining_->setFixedWidth(remainingWidth);
    remaining_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(remaining_, 0, Qt::AlignVCenter);

    // The raw pointer only shortens the connections; media_ keeps the input alive. With this
    // widget as receiver, Qt drops the connections when it is destroyed.
    MediaFileInput* m = media_.get();
    connect(m, &MediaFileInput::isPlayingChanged, this, &MediaTransportControls::refresh);
    connect(m, &MediaFileInput::currentTimeChanged, this, &MediaTransportControls::refresh);
    connect(m, &MediaFileInput::durationChanged, this, &MediaTransportControls::refresh);
    connect(m, &MediaFileInput::markInChanged, this, &MediaTransportControls::refresh);
    connect(m, &MediaFileInput::markOutChanged, this, &MediaTransportControls::refresh);
    // The signals report changes only, so the state at the start has to be read once.
    refresh();
}

MediaTransportControls::~MediaTransportControls() = default;

QString MediaTransportControls::playPauseSymbol() const {
    return media_->isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

// Serves all five signals and redraws everything for each, including every time tick, so it should
// stay cheap and must not change the input, which could signal back into it.
void MediaTransportControls::refresh() {
    playPause_->setIcon(symbolIcon(playPauseSymbol()));
    playPause_->setAccessibleName(media_->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    inChip_->setMarkTime(media_->markIn());
    outChip_->setMarkTime(media_->markOut());
    scrub_->setTimes(media_->currentTime(), media_->duration(), media_->markIn(), media_->markOut());
    remaining_->setText(transportRemainingText(media_->duration(), media_->currentTime()));
}

// Icon and accessible name are left alone here; they follow when the input emits isPlayingChanged.
void MediaTransportControls::playPause() {
    // pause() also stops a running audio fade; play() sets the volume for mute and gain.
    if (media_->isPlaying())
        media_->pause();
    else
        media_->play();
}

// Converts the slider's seconds to a MediaTime at the player's timescale and seeks the player
// directly, not through the input. The remaining time, like the thumb, changes only with the next
// refresh().
void MediaTransportControls::scrubTo(double seconds) {
    // The player's own seek form; the thumb follows the input's next time tick.
    media_->player().seek(MediaTime::fromSeconds(seconds, MediaPlayer::timescale));
}

} // namespace kalmo
