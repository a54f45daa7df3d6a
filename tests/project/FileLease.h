#pragma once

// A write lease on a file (a facility of the kernel): whoever opens the file waits, as on
// storage that does not answer, until the lease goes, and the holder can see that
// someone waits. The test holding it lets it go; should it not, the kernel does after
// its lease-break time (45 s here), so nothing waits for ever.

#include <QFile>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kalmo::test {

class FileLease {
public:
    explicit FileLease(const QString& path) {
        // The kernel tells the holder with SIGIO, which would end the process.
        std::signal(SIGIO, SIG_IGN);
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~FileLease() {
        release();
        if (fd_ >= 0) ::close(fd_);
    }
    FileLease(const FileLease&) = delete;
    FileLease& operator=(const FileLease&) = delete;

    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Someone waits to open the file.
    bool isWaitedFor() const {
        std::lock_guard lock(mutex_);
        return held_ && ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
    }
    // The file opens again for whoever waits. Any thread.
    void release() {
        std::lock_guard lock(mutex_);
        if (held_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        held_ = false;
    }

private:
    int fd_ = -1;
    bool held_ = false;
    mutable std::mutex mutex_;
};

} // namespace kalmo::test
