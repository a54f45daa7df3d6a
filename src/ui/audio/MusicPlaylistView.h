#pragma once

#include "core/Scheduler.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QToolButton;

namespace kalmo {

class ConsoleButton;
class MusicMIDIBinding;
class MusicPlaylistManager;
class MusicTrackRow;
class SegmentedPicker;

// The sheet in which the operator builds and plays the music playlist: the mode
// (playlist or single), Start, Pause and Stop, the MIDI learn button for Start, the
// tracks with their own controls (drag a row to reorder), and adding WAV and MP3 files.
// Everything it shows comes from the music player, and every action goes to it at once.
// Without a MIDI receiver the learn button is disabled. Main thread.
class MusicPlaylistView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;
    static const QString playlistModeText;
    static const QString singleModeText;
    static const QString emptyText;
    static const QString learnToolTip;

    // Picks the files to add; returns their paths in the panel's order, none when the
    // operator cancels. Unset: an open panel for MP3 and WAV files.
    using FileChooser = std::function<QStringList(QWidget* parent)>;

    MusicPlaylistView(MusicPlaylistManager& playlist, MusicMIDIBinding* midi, Scheduler& scheduler,
                      FileChooser chooseFiles = {}, QWidget* parent = nullptr);
    ~MusicPlaylistView() override;

    // The learn button's text: "Waiting…" while learning, else "Bound" or "Learn".
    static QString learnText(bool learning, bool bound);

    void addFiles();
    void learnPressed();

    SegmentedPicker* modePicker() const { return modePicker_; }
    QLabel* modeDescription() const { return description_; }
    ConsoleButton* startButton() const { return start_; }
    ConsoleButton* pauseButton() const { return pause_; }
    ConsoleButton* stopButton() const { return stop_; }
    QToolButton* learnButton() const { return learn_; }
    QListWidget* trackList() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    const std::vector<MusicTrackRow*>& rows() const { return rows_; }

private:
    void refresh();
    void scheduleRebuild();
    void rebuildRows();
    void refreshLearn();
    void rowsMoved();

    MusicPlaylistManager& playlist_;
    MusicMIDIBinding* midi_;
    Scheduler& scheduler_;
    FileChooser chooseFiles_;
    SegmentedPicker* modePicker_;
    QLabel* description_;
    ConsoleButton* start_;
    ConsoleButton* pause_;
    ConsoleButton* stop_;
    QToolButton* learn_;
    QListWidget* list_;
    QLabel* empty_;
    std::vector<MusicTrackRow*> rows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool rebuildPending_ = false;
    std::shared_ptr<void> midiObservation_;
};

} // namespace kalmo
