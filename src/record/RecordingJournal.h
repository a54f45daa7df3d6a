#pragma once

#include "record/InPlaceMovieFinisher.h"

#include <QString>
#include <memory>
#include <vector>

namespace kalmo {

// Remembers which movie files are being written, so that the files a crash, a kill or a
// power cut left in fragments are finished at the next start. Each file being written
// has a small marker in a folder of the application's own (its path and its identity on
// the disk), made before the file holds media and removed once it is finished; the
// writer holds a lock on its marker, so a marker nobody holds belongs to a writer that
// is gone, and another running copy's files are never touched. A repair finishes the
// file in place only while it is still the same file (same device, inode and, where
// the file system keeps it, time of birth; a regular file; no link followed). Any thread.
class RecordingJournal {
public:
    // A file noted as being written; forgetting it (the file is finished) removes its
    // marker.
    class Entry {
    public:
        Entry(QString markerPath, int lockFd) : markerPath_(std::move(markerPath)), lockFd_(lockFd) {}
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        QString markerPath_;
        int lockFd_;
    };

    struct Repaired {
        QString path;
        InPlaceMovieFinisher::Outcome outcome;
    };

    // Markers larger than this are not read.
    static constexpr qint64 maxMarkerBytes = 64 * 1024;

    explicit RecordingJournal(QString folder);
    // The application's own folder for the markers (beside its other data).
    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    // Notes that the movie at `path`, open as `fd`, is being written; null (and the
    // recording goes on) when the marker could not be made.
    std::unique_ptr<Entry> begin(const QString& path, int fd) const;
    // Finishes in place every file whose writer is gone without finishing it, and
    // forgets it. A file that is gone, or is no longer the one written, is forgotten
    // without a word.
    std::vector<Repaired> repairAll() const;

private:
    QString folder_;
};

} // namespace kalmo
