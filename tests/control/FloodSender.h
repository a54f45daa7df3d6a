#pragma once

// A UDP sender on a socket and a named thread of its own that sends datagrams to a port
// on loopback as fast as it can until stopped: junk that is never an OSC command
// (random bytes, a bundle, foreign and unknown addresses), or valid queries. For the
// flood test and the flood benchmark. Or a host that cycles its source port: a valid
// command from a new socket each time, about newPortsPerSecond, from an address of its
// own (cyclingHost): what the listener sends back goes to ports the host has already
// closed, and on 127.0.0.1 another test's socket could since have been given one.
#include "control/OSCReceiver.h"

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <pthread.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalmo::test {

class FloodSender {
public:
    enum class Kind { junk, queries, newPorts };
    static constexpr int newPortsPerSecond = 4000;
    static constexpr in_addr_t cyclingHost = 0x7f000808u;  // 127.0.8.8

    FloodSender(quint16 target, Kind kind, unsigned seed) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        thread_ = std::thread([this, target, kind, seed] { run(target, datagrams(kind, seed), kind == Kind::newPorts); });
    }
    ~FloodSender() {
        stop();
        ::close(fd_);
    }
    FloodSender(const FloodSender&) = delete;
    FloodSender& operator=(const FloodSender&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // A paused sender sends nothing until it is resumed.
    void pause(bool paused) { paused_ = paused; }
    std::uint64_t sent() const { return sent_; }
    // Whether anything came back to this sender's socket.
    bool receivedAnything() const {
        char buffer[2048];
        return ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0;
    }

    static QByteArray bare(const char* address) {
        QByteArray m;
        OSCReceiver::appendPaddedString(QString::fromLatin1(address), m);
        return m;
    }

private:
    static std::vector<QByteArray> datagrams(Kind kind, unsigned seed) {
        if (kind == Kind::queries) return {bare("/kalmo/querystate")};
        if (kind == Kind::newPorts) return {bare("/kalmo/timerstop")};
        std::mt19937 random(seed);
        std::vector<QByteArray> out;
        for (int i = 0; i < 64; ++i) {
            QByteArray junk(1 + static_cast<int>(random() % 96), '\0');
            for (auto& b : junk) b = static_cast<char>(random());
            if (junk[0] == '/') junk[0] = 'x';
            out.push_back(junk);
        }
        out.push_back(bare("#bundle"));
        out.push_back(bare("/other/cut"));
        out.push_back(bare("/kalmo/nosuchcommand"));
        out.push_back(bare("/kalmo"));
        return out;
    }

    void run(quint16 target, const std::vector<QByteArray>& list, bool newPorts) {
        pthread_setname_np(pthread_self(), "test.osc.flood");
        // A real flood comes from elsewhere; senders in the listener's own process give
        // way to its main thread rather than take its core.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(target);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; !stop_; ++i) {
            if (paused_) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const QByteArray& d = list[i % list.size()];
            int fd = fd_;
            if (newPorts) {
                const auto due = started + std::chrono::microseconds(std::int64_t(i) * 1000000 / newPortsPerSecond);
                if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
                fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl(cyclingHost);
                ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
            }
            if (::sendto(fd, d.constData(), static_cast<std::size_t>(d.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0)
                ++sent_;
            if (newPorts) ::close(fd);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

} // namespace kalmo::test
