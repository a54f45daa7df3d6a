#pragma once

#include "platform/LoopbackNetwork.h"
#include "platform/LoopbackPayloadPool.h"
#include "platform/omt/Types.h"

#include <memory>
#include <string>

namespace kalmo::omt {

// Publishes one source. Video and audio may be sent from two threads at once; every
// send has finished with the caller's memory when it returns. A frame with a size out
// of bounds or inconsistent fields is refused (false) and nothing of it is read.
class Sender {
public:
    // Null for an empty or too long name, or when a source of that name is already
    // published from this process.
    static std::unique_ptr<Sender> create(const std::string& name, Quality quality);
    ~Sender();

    // A video frame (codec "BGRA") or an audio frame (codec "FPA1").
    bool send(const MediaFrame& frame);

    // What the connected receivers report: their tally combined, the highest quality
    // they suggest.
    Tally tally() const;
    Quality suggestedQuality() const;
    int connectionCount() const;
    Quality quality() const { return quality_; }
    const std::string& fullAddress() const { return end_->name(); }

private:
    Sender(std::shared_ptr<LoopbackNetwork::Sender> end, Quality quality)
        : end_(std::move(end)), quality_(quality) {}

    std::shared_ptr<LoopbackNetwork::Sender> end_;
    LoopbackPayloadPool payloads_;
    Quality quality_;
};

} // namespace kalmo::omt
