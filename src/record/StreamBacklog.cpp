#include "record/StreamBacklog.h"

#include <algorithm>
#include <cstddef>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kalmo {

void StreamBacklog::handedOver(std::int64_t handed, double time) {
    if (handed <= handed_) return;
    // The server's silence, and the link's pace, are timed from when it first had
    // something to carry.
    if (unacknowledged() <= 0) {
        lastProgress_ = time;
        lastCount_ = time;
    }
    handed_ = handed;
    // Pieces handed over at once are one: the oldest of them sets the wait.
    if (!waiting_.empty() && waiting_.back().time == time)
        waiting_.back().end = handed;
    else
        waiting_.push_back({handed, time});
}

void StreamBacklog::acknowledged(std::int64_t acknowledged, double time) {
    // The link's pace is measured only while bytes wait for it: a stream that sends
    // less than the link carries says nothing of the link.
    if (lastCount_ && time > *lastCount_ && unacknowledged() > 0) {
        const Stretch stretch{time - *lastCount_, std::max<std::int64_t>(0, acknowledged - acknowledged_)};
        carried_.push_back(stretch);
        carriedSeconds_ += stretch.seconds;
        carriedBytes_ += stretch.bytes;
        while (carried_.size() > 1 && carriedSeconds_ - carried_.front().seconds >= paceSeconds) {
            carriedSeconds_ -= carried_.front().seconds;
            carriedBytes_ -= carried_.front().bytes;
            carried_.pop_front();
        }
    }
    lastCount_ = std::max(time, lastCount_.value_or(time));
    if (acknowledged > acknowledged_) {
        acknowledged_ = acknowledged;
        lastProgress_ = time;
    }
    while (!waiting_.empty() && waiting_.front().end <= acknowledged_) waiting_.pop_front();
}

std::optional<double> StreamBacklog::pace() const {
    if (carriedSeconds_ <= 0 || carriedBytes_ <= 0) return std::nullopt;
    return carriedBytes_ / carriedSeconds_;
}

double StreamBacklog::socketWait(double now) const {
    if (waiting_.empty()) return 0;
    // The oldest byte's age says how late that byte is, not how long the next one
    // waits: only until the link's pace is known.
    const auto bytesPerSecond = pace();
    return bytesPerSecond ? static_cast<double>(unacknowledged()) / *bytesPerSecond
                          : std::max(0.0, now - waiting_.front().time);
}

double StreamBacklog::stalledFor(double now) const {
    if (unacknowledged() <= 0 || !lastProgress_) return 0;
    return std::max(0.0, now - *lastProgress_);
}

bool StreamBacklog::tooLate(double queued, double now, std::int64_t bytes) const {
    const double ahead = socketWait(now);
    const auto bytesPerSecond = pace();
    const double own = bytesPerSecond && bytes > 0 ? static_cast<double>(bytes) / *bytesPerSecond : 0;
    const double limit = bytes > 0 ? pictureLateSeconds : maxLateSeconds;
    if (queued + ahead + own <= limit) return false;
    return !(waiting_.empty() && queued <= limit);
}

std::optional<SocketCounts> readSocketCounts(int fd) {
    if (fd < 0) return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return std::nullopt;
    const auto acked = static_cast<std::int64_t>(info.tcpi_bytes_acked);
    return SocketCounts{acked, acked + std::max(0, queued)};
}

} // namespace kalmo
