/*
 * Builds the controls for one track from the playlist's state at the time of construction. The row
 * connects to none of the playlist's signals, so its icons, colours and enabled states stay as
 * built until the list replaces it. Clicks go directly to the playlist, with the track named by
 * its id where the action needs one. The mode decides which controls exist, so the accessors of
 * the others return null.
 */
#include "ui/audio/MusicTrackRow.h"

#include "audiorouting/MusicPlaylistManager.h"
#include "ui/audio/SymbolButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolTint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kalmo {

const QString MusicTrackRow::radioToolTip = QStringLiteral("Selects this track for Start / the Learn MIDI trigger");
const QString MusicTrackRow::unplayableText = QStringLiteral("can't be played");

namespace {
// Scales the alpha the colour already has instead of replacing it: an opaque colour at 0.6 ends at
// 0.6, a half transparent one at 0.3.
QColor faded(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}
} // namespace

// The track is copied into the row, so the id the handlers use does not depend on the playlist's
// own list staying unchanged.
MusicTrackRow::MusicTrackRow(MusicPlaylistManager& playlist, const MusicTrack& track, QWidget* parent)
    : QWidget(parent), playlist_(playlist), track_(track) {
    const bool single = playlist_.mode() == MusicPlaybackMode::single;
    const bool current = isCurrent();
    // Being current is not enough, since a paused track is still the current one; it gets the play
    // icon in single mode and no waveform in playlist mode.
    const bool playing = current && playlist_.isPlaying();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(8);
    if (single) {
        // The selected track is the one Start will play and is separate from the current one, so
        // the radio mark and the highlight can be on different rows.
        const bool selected = playlist_.selectedTrackID() == track_.id;
        radio_ = new SymbolButton(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                                  selected ? ConsolePalette::accentGreen() : ConsolePalette::secondaryText(), 14, this);
        radio_->setToolTip(radioToolTip);
        connect(radio_, &QToolButton::clicked, this, [this] { playlist_.setSelectedTrackID(track_.id); });
        row->addWidget(radio_);
    }
    // The label shows rich text, so the name is escaped first; otherwise angle brackets or
    // ampersands in a file's name would be read as formatting.
    QString text = track_.name.toHtmlEscaped();
    if (playlist_.isUnplayable(track_.id))
        text += QStringLiteral(" <span style=\"color:%1\">\u2014 %2</span>")
                    .arg(ConsolePalette::programRed().name(), unplayableText);
    name_ = new QLabel(text, this);
    name_->setTextFormat(Qt::RichText);
    name_->setFont(systemFont(12));
    QPalette p = name_->palette();
    p.setColor(QPalette::WindowText, current ? QColor(Qt::white) : ConsolePalette::secondaryText());
    name_->setPalette(p);
    row->addWidget(name_);
    row->addStretch(1);
    if (single) {
        play_ = new SymbolButton(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                                 ConsolePalette::accentGreen(), 14, this);
        connect(play_, &QToolButton::clicked, this, [this] { playPressed(); });
        row->addWidget(play_);
        stop_ = new SymbolButton(QStringLiteral("stop.fill"), ConsolePalette::secondaryText(), 14, this);
        // Stop acts on the playlist as a whole, not on a given track, so it is enabled only in the
        // current track's row.
        stop_->setEnabled(current);
        connect(stop_, &QToolButton::clicked, this, [this] { playlist_.stop(); });
        row->addWidget(stop_);
    } else if (playing) {
        // Reached only in playlist mode, where the row has no play button to show that its track
        // is playing.
        waveform_ = new QLabel(this);
        waveform_->setPixmap(tintedSymbol(QStringLiteral("waveform"), ConsolePalette::accentGreen(), 14,
                                          devicePixelRatioF()));
        row->addWidget(waveform_);
    }
    remove_ = new SymbolButton(QStringLiteral("xmark.circle"), faded(ConsolePalette::secondaryText(), 0.6), 14, this);
    connect(remove_, &QToolButton::clicked, this, [this] {
        // The row goes with the list it belongs to, so nothing of it is touched after.
        const QUuid id = track_.id;
        // Copied to a local like the id, so the call needs no member of the row.
        MusicPlaylistManager& playlist = playlist_;
        playlist.removeTrack(id);
    });
    row->addWidget(remove_);
}

bool MusicTrackRow::isCurrent() const { return playlist_.currentTrackID() == track_.id; }

void MusicTrackRow::playPressed() {
    // Asks the playlist again at the click and does not go by the icon, which dates from when the
    // row was built.
    if (isCurrent() && playlist_.isPlaying())
        playlist_.pause();
    else
        playlist_.playTrack(track_.id);  // the current, paused track starts from its beginning
}

void MusicTrackRow::paintEvent(QPaintEvent*) {
    // Other rows paint nothing, so the list's background shows through. The test is made at each
    // paint, unlike the name's colour, which is set once.
    if (!isCurrent()) return;
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::buttonFill());
}

} // namespace kalmo
