#pragma once

#include "audiorouting/MusicTrack.h"

#include <QWidget>

class QLabel;

namespace kalmo {

class MusicPlaylistManager;
class SymbolButton;

// One track of the music window's list. In single mode it has the radio mark that picks
// the track Start plays, and its own Play/Pause and Stop; in playlist mode a waveform
// marks the track that plays. Every row has its remove button; a track whose file cannot
// be played says so after its name. The current track's row is highlighted. It is made
// afresh whenever the playlist changes. Main thread.
class MusicTrackRow : public QWidget {
    Q_OBJECT
public:
    static const QString radioToolTip;
    static const QString unplayableText;

    MusicTrackRow(MusicPlaylistManager& playlist, const MusicTrack& track, QWidget* parent = nullptr);

    const MusicTrack& track() const { return track_; }
    bool isCurrent() const;
    SymbolButton* radioButton() const { return radio_; }
    SymbolButton* playButton() const { return play_; }
    SymbolButton* stopButton() const { return stop_; }
    SymbolButton* removeButton() const { return remove_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* waveform() const { return waveform_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void playPressed();

    MusicPlaylistManager& playlist_;
    MusicTrack track_;
    SymbolButton* radio_ = nullptr;
    QLabel* name_ = nullptr;
    SymbolButton* play_ = nullptr;
    SymbolButton* stop_ = nullptr;
    QLabel* waveform_ = nullptr;
    SymbolButton* remove_ = nullptr;
};

} // namespace kalmo
