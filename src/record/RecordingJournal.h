#pragma once

#include "record/InPlaceMovieFinisher.h"

#include <QString>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace kalmo {

// Remembers which movie files are being written, so that the files a crash, a kill or a
// power cut left in fragments are finished at the next start. Each file being written
// has a small marker in a folder of the application's own (its path, its identity on the
// disk and the token the file carries in its movie header), made with the file, before
// it holds media, and removed once it is finished; the writer holds a lock on its
// marker, so a marker nobody holds belongs to a writer that is gone, and another running
// copy's files are never touched.
//
// A repair touches only a regular file that is still the one written, carries its
// marker's token and is still in fragments; anything else is left byte for byte as it
// is, and its marker goes. The file written is known by its inode and its time of birth:
// where the file system keeps that time, the device number is not asked (a drive plugged
// in again, or an image on another loop device, gets another one); where it does not,
// the device number must match too. A file that cannot be reached or written now (a
// drive not mounted or read-only, no permission) keeps its marker and is repaired at a
// later start. A marker is never changed in place: a new note is written beside it and
// renamed over it, so that a crash or a power cut leaves one note whole. Whatever lies
// at the new note's name is taken away first, never followed: a link or any other
// file is unlinked, a folder is moved aside to a free name beside it with what it
// holds; where it cannot be, the file is not repaired at that start and the operator is
// told which and why (`retryLater`). Before a file
// is read its marker counts the start: a repair cut short is taken up again at the next
// start (the finish resumes where it stood), up to `maxAttempts` crashes of the repair
// itself (a fatal signal on its thread) and `maxUnendedStarts` starts that never ended
// it whatever the cause, so that a file whose repair ends the process is not tried for
// ever, and a few unrelated crashes do not give up a sound file. A repair asked to stop
// (a quit) ends at the next safe point; its file and every file not reached keep their
// markers, the start not counted. What the operator must be told stays in its marker
// until told, so a quit before the notice loses no account. Any
// thread; a repair reads and writes files, so not the main one.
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
        // The file is left unfinished: its marker stays, for the next start.
        void keep() { kept_ = true; }

    private:
        QString markerPath_;
        int lockFd_;
        bool kept_ = false;
    };

    struct Repaired {
        enum class Result {
            finished,      // finished now: outcome says what was kept and lost
            failed,        // could not be finished: outcome.error; left as it was
            retryLater,    // failed on the disk: it keeps its marker and is tried again
            waitsForDrive, // cannot be reached or written now: tried again at a later start
            notTriedAgain, // its repairs crashed or never ended too often: left as it was
        };
        QString path;
        Result result = Result::failed;
        InPlaceMovieFinisher::Outcome outcome;
        // The marker that keeps this account until the operator has been told (empty
        // when there is none: the file's marker stays for a later repair, or is gone).
        QString reportMarker;
        // notTriedAgain: its repairs crashed the process (otherwise they did not end).
        bool repairsCrashed = false;
    };

    // Markers larger than this are not read.
    static constexpr qint64 maxMarkerBytes = 64 * 1024;
    // Repairs of one file that may crash the process before it is left as it is.
    static constexpr int maxAttempts = 3;
    // Starts whose repair of one file never ended, whatever ended them (a kill, a power
    // cut, a crash elsewhere, a quit that could not wait), before it is left as it is.
    static constexpr int maxUnendedStarts = 10;
    // The notice's list names at most this many files, failures first, then counts the
    // rest (each is named in the log).
    static constexpr int namesInList = 20;

    // What the operator is told: a short text, whole in a few lines whatever the number
    // of files (it names a file only when the repair concerned one), failures first; and
    // the list behind it, one file a line.
    struct Notice {
        QString text;
        QString list;
        bool isEmpty() const { return text.isEmpty(); }
    };

    explicit RecordingJournal(QString folder);
    // The application's own folder for the markers (beside its other data).
    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    // Notes that the movie at `path`, open as `fd`, is being written and carries
    // `token` in its movie header; null (and the recording goes on) when the marker
    // could not be made.
    std::unique_ptr<Entry> begin(const QString& path, int fd, const QByteArray& token = {}) const;
    // Finishes in place every file whose writer is gone without finishing it, logs what
    // became of each, and forgets it (unless it must wait). A file that is gone, empty,
    // already standard or no longer the one written is forgotten without a word to the
    // operator. Asked to `stop`, it ends at the next safe point; what it did not finish
    // keeps its marker.
    // What must be told (a file finished, or one that cannot be) keeps its marker as a
    // report until forgetTold(); a start that finds one tells it again.
    std::vector<Repaired> repairAll(std::stop_token stop = {}) const;
    // The operator has been told of `told`: their reports go.
    void forgetTold(const std::vector<Repaired>& told) const;
    // What the operator is told of a repair (as RepairNotice words it); empty when there
    // is nothing to say.
    static Notice notice(const std::vector<Repaired>& repaired);
    // One file's account: "19.6 s kept, 0.4 s lost at a damaged spot and 1.1 s at the end".
    static QString account(const InPlaceMovieFinisher::Outcome& outcome);

    // Tests only: opens a movie to be repaired for writing, in place of the system (to
    // stand for a drive that is read-only now); -1 with errno set when it cannot.
    std::function<int(const QByteArray& nativePath)> openForWriting;

private:
    QString folder_;
};

} // namespace kalmo
