/*
 * Carries signals from an asynchronous handler to a callback in the event loop through a
 * non-blocking pipe. The constructor opens the pipe before installing the handlers, and the
 * destructor undoes this in reverse.
 */
#include "app/QuitSignals.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kalmo {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT};

// The write end of the pipe, read by the handler.
std::atomic<int> signalPipe{-1};

extern "C" void writeSignalNumber(int signal) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    int fds[2];
    // Non-blocking matters at both ends: the handler never stalls on a full pipe, and readSignals
    // stops once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(logCategory("App")).noquote() << "SIGTERM and SIGINT keep their default action: no pipe";
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // Must precede sigaction, or an early signal would find -1 and be lost.
    signalPipe.store(writeFd_);
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    for (int signal : handledSignals) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    // Default actions return before the descriptors close, so a later signal cannot write to a
    // closed or reused one.
    for (int signal : handledSignals) std::signal(signal, SIG_DFL);
    signalPipe.store(-1);
    ::close(readFd_);
    ::close(writeFd_);
}

void QuitSignals::readSignals() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = ::read(readFd_, numbers, sizeof numbers);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_) onSignal_(numbers[i]);
    }
}

} // namespace kalmo
