#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace kalmo {

// What a live stream's link has not yet carried, measured on its own TCP connection,
// and the rule that keeps the stream live when the link carries less than the stream:
// a picture or a block of sound goes out only while what waits ahead of it, in the
// writer's queue and in the socket, is young enough that it reaches the server within
// `maxLateSeconds` of being made. What would come later is let go before it is
// encoded, so every encoded picture reaches the server and the pictures after a gap
// decode as ever (no reference is lost, and no key frame is forced when the link is
// short of bits); sound and pictures of the same moments face the same rule, so they
// go or stay together, except that a picture must also leave the sound after it room
// to arrive in time. The socket's own buffer counts too: from the bytes handed to it
// and those the server acknowledged, the link's pace and what waits ahead of a new
// piece. Used by one thread.
class StreamBacklog {
public:
    // The most a piece may wait, in the queue and in the socket together, before it
    // would reach the server; with the time it takes itself on the link, what the
    // server holds stays within about twice this of the show.
    static constexpr double maxLateSeconds = 1.0;
    // Pictures keep within less, so that the sound after them has room: sound is what
    // an audience misses first, and takes a small share of the link.
    static constexpr double pictureLateSeconds = 0.5;

    // The connection had taken `handed` bytes in all by `time` (seconds, any origin).
    void handedOver(std::int64_t handed, double time);
    // The server had acknowledged `acknowledged` bytes in all by `time`.
    void acknowledged(std::int64_t acknowledged, double time);

    // How long a byte handed over at `now` waits before the server has it: how long
    // the link takes to carry the bytes ahead of it at the pace it carried them lately
    // (until that pace is known, how long the oldest of them has waited); 0 when the
    // server has them all.
    double socketWait(double now) const;
    // The pace at which the link carried bytes while some waited for it (bytes a
    // second over the last `paceSeconds` of such time); none before it was measured.
    std::optional<double> pace() const;
    static constexpr double paceSeconds = 2.0;
    // Whether a piece of about `bytes` that waited `queued` seconds before its turn is
    // too late to go: its wait, what waits ahead of it and its own time on the link
    // together pass the limit. So a picture goes only where it leaves the sound that
    // follows room to arrive in time (a block of sound counts as no bytes), and one
    // that alone takes longer than the limit goes once nothing waits ahead of it.
    bool tooLate(double queued, double now, std::int64_t bytes = 0) const;
    // How long the server has acknowledged nothing while bytes wait for it.
    double stalledFor(double now) const;
    // Bytes handed over and not acknowledged.
    std::int64_t unacknowledged() const { return handed_ - acknowledged_; }

private:
    struct Handover {
        std::int64_t end;
        double time;
    };
    std::deque<Handover> waiting_;
    // Stretches in which bytes waited for the link: how long, and how many it carried.
    struct Stretch {
        double seconds;
        std::int64_t bytes;
    };
    std::deque<Stretch> carried_;
    double carriedSeconds_ = 0;
    std::int64_t carriedBytes_ = 0;
    std::optional<double> lastCount_;
    std::int64_t handed_ = 0;
    std::int64_t acknowledged_ = 0;
    std::optional<double> lastProgress_;
};

// The counts of a connected TCP socket: bytes acknowledged by the peer, and bytes
// handed to the socket in all (acknowledged or not). None where the system cannot say.
struct SocketCounts {
    std::int64_t acknowledged = 0;
    std::int64_t handed = 0;
};
std::optional<SocketCounts> readSocketCounts(int fd);

} // namespace kalmo
