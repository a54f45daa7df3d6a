#pragma once

// A folder of files on storage that stops answering when the test says so: the files
// are served by a small file system of the tests' own (stalled-storage, on the kernel's
// FUSE device) in a process of its own, so a test that goes away never leaves a read
// waiting for ever. Looking a file up, opening it, listing the folder, removing a file
// and writing to one answer at once; reading a file waits, while the storage is
// stalled, until released, as an unreachable network share does.
// Mounting needs /dev/fuse and the right to mount: available() says whether the folder
// could be made, and a test without it is skipped.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kalmo::test {

class StalledStorage {
public:
    explicit StalledStorage(const std::map<QString, QByteArray>& files) {
        // A server that went away must not end the test as it is told something.
        std::signal(SIGPIPE, SIG_IGN);
        for (const auto& [name, bytes] : files) {
            QFile f(source_.filePath(name));
            if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        }
        int toServer[2];
        int fromServer[2];
        if (::pipe2(toServer, O_CLOEXEC) != 0) return;
        if (::pipe2(fromServer, O_CLOEXEC) != 0) {
            ::close(toServer[0]);
            ::close(toServer[1]);
            return;
        }
        const QByteArray program = STALLED_STORAGE_SERVER;
        const QByteArray source = QFile::encodeName(source_.path());
        const QByteArray mountPoint = QFile::encodeName(mount_.path());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toServer[0], STDIN_FILENO);
            ::dup2(fromServer[1], STDOUT_FILENO);
            ::execl(program.constData(), program.constData(), source.constData(), mountPoint.constData(), nullptr);
            ::_exit(127);
        }
        ::close(toServer[0]);
        ::close(fromServer[1]);
        commands_ = toServer[1];
        events_ = fromServer[0];
        if (pid_ < 0) return;
        available_ = awaitLine("ready", 10000);
    }
    ~StalledStorage() {
        if (commands_ >= 0) ::close(commands_);  // the server answers what waits and ends
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (events_ >= 0) ::close(events_);
    }
    StalledStorage(const StalledStorage&) = delete;
    StalledStorage& operator=(const StalledStorage&) = delete;

    bool available() const { return available_; }
    QString path(const QString& name) const { return mount_.filePath(name); }
    QString folder() const { return mount_.path(); }

    // Reads wait from now on, until release().
    void stall() { command("stall\n"); }
    // Only reads that start at a byte offset in [from, to) wait, from now on until release().
    void stall(qint64 from, qint64 to) {
        command(("stall " + QByteArray::number(from) + ' ' + QByteArray::number(to) + '\n').constData());
    }
    // The reads that wait are answered, and the next ones at once. Any thread.
    void release() { command("release\n"); }
    // A read has waited since the storage was last stalled.
    bool isWaitedOn() {
        std::lock_guard lock(mutex_);
        drain(0);
        return seen_.contains("waiting");
    }

private:
    void command(const char* line) {
        std::lock_guard lock(mutex_);
        if (commands_ >= 0) (void)!::write(commands_, line, strlen(line));
        if (line[0] == 's') seen_.clear();
    }
    // Takes what the server said, waiting at most `ms` for something.
    void drain(int ms) {
        pollfd p{events_, POLLIN, 0};
        while (events_ >= 0 && ::poll(&p, 1, ms) > 0) {
            char buffer[256];
            const ssize_t n = ::read(events_, buffer, sizeof buffer);
            if (n <= 0) break;
            seen_.append(buffer, n);
            ms = 0;
        }
    }
    bool awaitLine(const char* line, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::lock_guard lock(mutex_);
        while (!seen_.contains(line) && !seen_.contains("unavailable")) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            drain(int(left.count()));
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
        }
        return seen_.contains(line);
    }

    QTemporaryDir source_;
    QTemporaryDir mount_;
    pid_t pid_ = -1;
    int commands_ = -1;
    int events_ = -1;
    bool available_ = false;
    std::mutex mutex_;
    QByteArray seen_;
};

} // namespace kalmo::test
