#pragma once

#include "platform/LoopbackNetwork.h"
#include "platform/omt/Types.h"

#include <memory>
#include <string>

namespace kalmo::omt {

// A connection to one source by its address; it receives whenever a sender with that
// address exists. receive() is called from one thread; setTally(),
// setSuggestedQuality() and interrupt() may be called from any other at the same time.
class Receiver {
public:
    // Null for an empty or too long address, no frame type or an unknown format.
    static std::unique_ptr<Receiver> create(const std::string& address, FrameTypes frameTypes,
                                            PreferredVideoFormat format, ReceiveFlags flags);
    ~Receiver();

    // Waits up to `timeoutMs` for the next frame of one of `frameTypes`; null when none
    // came in time. The frame stays valid until the next call.
    const MediaFrame* receive(FrameTypes frameTypes, int timeoutMs);

    void setTally(const Tally& tally);
    void setSuggestedQuality(Quality quality);

    // Ends a receive that is waiting, and every later one, at once with null.
    void interrupt();

    const std::string& address() const { return end_->sourceName(); }
    bool isConnected() const { return end_->isConnected(); }

private:
    explicit Receiver(std::shared_ptr<LoopbackNetwork::Receiver> end) : end_(std::move(end)) {}

    std::shared_ptr<LoopbackNetwork::Receiver> end_;
    LoopbackPacket current_;
    MediaFrame frame_;
};

} // namespace kalmo::omt
