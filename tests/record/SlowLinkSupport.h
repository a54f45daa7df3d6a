#pragma once

// A link slower than the stream, on loopback: a TCP relay between the stream and the
// RTMP server that carries at most a set rate towards the server, and a reader of the
// FLV the server records as it arrives, to tell how far behind the show it is.

#include <QFile>
#include <QString>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace kalmo::test {

// Listens on 127.0.0.1 and relays one connection to the server's port. Towards the
// server it carries at most `setRate` bytes a second (0: as fast as it goes), reading
// no faster than that, so what it cannot carry yet waits in the sender's socket as on
// a slow uplink; its own receive buffer is as small as the system allows, so little
// hides in it. The way back is not limited.
class ThrottledRelay {
public:
    explicit ThrottledRelay(int serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ThrottledRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    void setRate(double bytesPerSecond) { rate_ = bytesPerSecond; }
    // Bytes carried towards the server so far.
    std::int64_t carried() const { return carried_.load(); }

private:
    static bool sendAll(int fd, const char* data, ssize_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= n;
        }
        return true;
    }
    void run() {
        int client = -1;
        while (!stop_ && client < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) client = ::accept(listener_, nullptr, nullptr);
        }
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) relay(client, server);
        ::close(client);
        ::close(server);
    }
    void relay(int client, int server) {
        std::vector<char> buffer(1 << 16);
        double tokens = 0;
        auto last = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            const double rate = rate_.load();
            // A small bucket: the link carries its rate evenly, not in bursts.
            tokens = std::min(tokens + rate * std::chrono::duration<double>(now - last).count(),
                              std::max(1460.0, rate * 0.01));
            last = now;
            const bool mayRead = rate <= 0 || tokens >= 1;
            pollfd p[2] = {{client, static_cast<short>(mayRead ? POLLIN : 0), 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 2) < 0) return;
            if (p[0].revents & (POLLHUP | POLLERR)) return;
            if (mayRead && (p[0].revents & POLLIN)) {
                const std::size_t want = rate <= 0 ? buffer.size() : std::min(buffer.size(), std::size_t(tokens));
                const ssize_t n = ::recv(client, buffer.data(), want, 0);
                if (n <= 0 || !sendAll(server, buffer.data(), n)) return;
                if (rate > 0) tokens -= static_cast<double>(n);
                carried_ += n;
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
                if (n <= 0 || !sendAll(client, buffer.data(), n)) return;
            }
            if (p[1].revents & (POLLHUP | POLLERR)) return;
        }
    }

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<double> rate_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> carried_{0};
    std::thread thread_;
};

// The media tags of an FLV file being written, read as far as they are whole.
class FlvTags {
public:
    struct Tag {
        bool video = false;
        std::int64_t milliseconds = 0;
    };
    explicit FlvTags(QString path) : path_(std::move(path)) {}

    // Reads what was added since the last call.
    void update() {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return;
        if (!file.seek(offset_)) return;
        const QByteArray data = file.readAll();
        const auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(data[i]); };
        qsizetype at = 0;
        if (offset_ == 0) {
            if (data.size() < 13) return;
            at = 13;  // the header and the first tag size
        }
        while (data.size() - at >= 11) {
            const int type = byte(at) & 0x1f;
            const qsizetype size = (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
            const std::int64_t ms =
                (std::int64_t(byte(at + 7)) << 24) | (byte(at + 4) << 16) | (byte(at + 5) << 8) | byte(at + 6);
            if (data.size() - at < 11 + size + 4) break;
            // Media, not the codecs' set-up (sequence headers).
            if ((type == 8 || type == 9) && size >= 2 && byte(at + 12) == 1) tags.push_back({type == 9, ms});
            at += 11 + size + 4;
        }
        offset_ += at;
    }
    // The time of the newest sound or picture the server holds, in seconds.
    std::optional<double> newest() const {
        std::int64_t newest = -1;
        for (const Tag& t : tags) newest = std::max(newest, t.milliseconds);
        return newest < 0 ? std::nullopt : std::optional<double>(newest / 1000.0);
    }
    std::vector<Tag> tags;

private:
    QString path_;
    qint64 offset_ = 0;
};

} // namespace kalmo::test
