#pragma once

#include "model/ShowInputState.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

namespace kalmo {

class MixerState;
class ProjectMIDIBindings;
class ProjectMusicPlaylist;
class ProjectOutputScreens;

// Tells whether the show has changed since it was last saved, recalled or reset: any
// change of what a show file holds (the inputs with their names, mutes and marks,
// Preview and Program, routing, aspect modes, gains, canvas, frame rate, PIP slots,
// scenes, DSK buses, outputs, the MIDI tables, the music playlist and the output
// displays) counts. Main thread.
class ShowChangeTracker : public QObject {
    Q_OBJECT
public:
    explicit ShowChangeTracker(QObject* parent = nullptr);
    ~ShowChangeTracker() override;

    // Each call replaces the earlier watch of the same kind; null stops it.
    void watchMixer(MixerState* mixer);
    void watchMIDI(ProjectMIDIBindings* midi);
    void watchMusic(ProjectMusicPlaylist* music);
    void watchScreens(ProjectOutputScreens* screens);

    bool hasUnsavedChanges() const { return unsaved_; }
    // The show as it is now is the one on file (or the blank one).
    void markSaved();
    // Grows with every change noted, so a caller can tell whether any came meanwhile.
    std::uint64_t changeCount() const { return changeCount_; }

signals:
    void hasUnsavedChangesChanged(bool unsaved);

private:
    void noteChange();
    // Follows the inputs of `inputs` from now on; an input followed already keeps its
    // connections, so a change of the list costs little however long it is.
    void watchInputs(const InputList& inputs);

    struct WatchedInput {
        QPointer<InputSource> base;
        std::vector<QMetaObject::Connection> connections;
    };

    QPointer<MixerState> mixer_;
    std::vector<QMetaObject::Connection> mixerConnections_;
    QHash<QUuid, WatchedInput> inputs_;
    std::shared_ptr<void> midiToken_;
    std::shared_ptr<void> musicToken_;
    std::shared_ptr<void> screensToken_;
    bool unsaved_ = false;
    std::uint64_t changeCount_ = 0;
};

} // namespace kalmo
