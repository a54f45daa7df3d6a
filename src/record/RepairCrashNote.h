#pragma once

#include <QString>
#include <string>

namespace kalmo {

// The note a crash of the repairing thread leaves in place of a recording's marker: a
// repair that ends the process (a fatal signal on its own thread: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) counts an attempt against its file, so that a file whose
// repair crashes is not tried for ever. A crash on another thread, a kill or a power cut
// leaves the marker as it was (the file did not cause it).
//
// While armed, the note is ready whole in static storage that nothing destroys: the
// marker's path, the path its next note is written at, its folder and its text, copied
// there when it is armed. The signal's handler then makes only calls a handler may make
// (async-signal-safe): unlink, open, write, fsync, close, rename, sigaction and raise,
// on that storage and lock-free atomics. It allocates nothing, takes no lock, logs
// nothing and reads no Qt or standard-library object. It takes away whatever lies at
// the next note's name (never following a link), writes the note there with O_EXCL,
// flushes it and renames it over the marker, so a crash leaves the old note or the new
// one whole. After the note, the signal does what it did before: a fault met again on
// return reaches the handler that was there (or ends the process), a signal sent is
// sent again.
//
// At most `maxArmed` notes are armed at once (one per repairing thread); one that finds no
// free slot, or whose paths or text do not fit, is not armed, and the starts that never
// ended still bound the repair. Any thread; the handlers are installed once, at the
// first arming.
class RepairCrashNote {
public:
    static constexpr int maxArmed = 8;

    // Arms `text` as the note a crash of this thread puts over `marker`, written first
    // at `nextNote` (beside it; the caller has taken away what lay there). Disarmed when
    // destroyed.
    RepairCrashNote(const QString& marker, const QString& nextNote, const std::string& text);
    ~RepairCrashNote();
    RepairCrashNote(const RepairCrashNote&) = delete;
    RepairCrashNote& operator=(const RepairCrashNote&) = delete;

    bool armed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

} // namespace kalmo
