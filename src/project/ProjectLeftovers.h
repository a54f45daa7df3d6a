#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <memory>
#include <stop_token>

namespace kalmo {

class HeldFile;

// What a save or a new show leaves when the process ends in the middle of it (a save
// given up at quit, a crash, a kill), and its removal at the next start.
//
// A save notes each media folder it writes into by a marker of its own in this
// application's folder for them, held (HeldFile) for as long as the save runs; the
// files it copies or writes there are held under a temporary name until they are whole
// (ProjectMediaFolder). A new show holds its blank show file, in the system's temporary
// folder, for as long as it needs it (ProjectManager). sweep() removes only files of
// those temporary names that nobody holds, in the folders of the markers that nobody
// holds and in the temporary folder, then those markers: a save or a new show running
// now in another Kalmo keeps its files, and every other file stays as it is. A marker
// whose folder cannot be reached now (storage not answering, no permission) is kept for
// a later start; one whose folder is gone is dropped. Any thread; a sweep reads folders
// that may lie on slow storage, so not the main one (LeftoverSweep runs it on a thread
// of its own).
class ProjectLeftovers {
public:
    explicit ProjectLeftovers(QString markerFolder, QString temporaryFolder = QDir::tempPath());
    // The application's own folder for the markers (beside its other data).
    static QString defaultFolder();

    // Notes that a save writes into `mediaFolder` until the returned marker goes; null
    // when the note cannot be made (the save goes on without it).
    std::unique_ptr<HeldFile> noteSaveInto(const QString& mediaFolder) const;
    // Removes what saves and new shows whose process ended left behind, logging each
    // file; returns their paths. Once `stop` is asked, it ends before its next file; a
    // marker whose folder it did not finish stays for a later start. It uses nothing
    // that the process's exit puts away, so it may run on through the exit.
    QStringList sweep(const std::stop_token& stop = {}) const;

private:
    QString markerFolder_;
    QString temporaryFolder_;
};

} // namespace kalmo
