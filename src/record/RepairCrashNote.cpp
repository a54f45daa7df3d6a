#include "record/RepairCrashNote.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace kalmo {

namespace {

// One armed note, whole before the handler may need it.
struct Note {
    std::atomic<bool> taken{false};
    std::atomic<long> thread{0};  // the repairing thread, while the note is ready
    char marker[PATH_MAX] = {};
    char next[PATH_MAX] = {};
    char folder[PATH_MAX] = {};
    char text[16 * 1024] = {};
    std::size_t length = 0;
};
Note notes[RepairCrashNote::maxArmed];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "the handler reads them");

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction actionsBefore[NSIG];
std::once_flag handlersInstalled;

long currentThread() { return ::syscall(SYS_gettid); }

void onFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const long self = currentThread();
    for (Note& note : notes) {
        if (note.thread.load(std::memory_order_acquire) != self) continue;
        note.thread.store(0, std::memory_order_release);
        // Whatever came to lie at the next note's name since it was armed goes (a name
        // unlinked, never followed); a folder there stays, and then no note is written.
        ::unlink(note.next);
        const int fd = ::open(note.next, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) break;
        bool whole = true;
        for (std::size_t done = 0; whole && done < note.length;) {
            const ssize_t n = ::write(fd, note.text + done, note.length - done);
            if (n < 0 && errno == EINTR) continue;
            whole = n > 0;
            if (whole) done += static_cast<std::size_t>(n);
        }
        whole = whole && ::fsync(fd) == 0;
        ::close(fd);
        if (whole && ::rename(note.next, note.marker) == 0) {
            const int dir = ::open(note.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        } else {
            ::unlink(note.next);
        }
        break;
    }
    // The signal then does what it did before: a fault met again on return reaches the
    // handler that was there (or ends the process); a signal sent is sent again.
    ::sigaction(signal, &actionsBefore[signal], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
    errno = savedErrno;
}

bool copyInto(char* to, std::size_t room, const QByteArray& from) {
    if (static_cast<std::size_t>(from.size()) >= room) return false;
    std::memcpy(to, from.constData(), static_cast<std::size_t>(from.size()));
    to[from.size()] = '\0';
    return true;
}

} // namespace

RepairCrashNote::RepairCrashNote(const QString& marker, const QString& nextNote, const std::string& text) {
    std::call_once(handlersInstalled, [] {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : fatalSignals) ::sigaction(signal, &action, &actionsBefore[signal]);
    });
    for (int i = 0; i < maxArmed; ++i) {
        Note& note = notes[i];
        if (note.taken.exchange(true)) continue;
        if (!copyInto(note.marker, sizeof note.marker, QFile::encodeName(marker)) ||
            !copyInto(note.next, sizeof note.next, QFile::encodeName(nextNote)) ||
            !copyInto(note.folder, sizeof note.folder, QFile::encodeName(QFileInfo(marker).absolutePath())) ||
            !copyInto(note.text, sizeof note.text, QByteArray::fromStdString(text))) {
            note.taken.store(false);
            return;
        }
        note.length = text.size();
        note.thread.store(currentThread(), std::memory_order_release);
        slot_ = i;
        return;
    }
}

RepairCrashNote::~RepairCrashNote() {
    if (slot_ < 0) return;
    notes[slot_].thread.store(0, std::memory_order_release);
    notes[slot_].taken.store(false);
}

} // namespace kalmo
