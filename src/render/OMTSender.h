#pragma once

#include "core/AudioBuffer.h"
#include "platform/omt/Sender.h"
#include "render/NetworkVideoSender.h"

#include <memory>
#include <string>

namespace kalmo {

// Publishes one network output as an OMT source; the layer does its own compression.
// Video comes from the output's send loop, audio from the output clock's send queue.
class OMTSender final : public NetworkVideoSender {
public:
    // Null when the OMT layer gives no send handle (name taken).
    static std::shared_ptr<OMTSender> create(const std::string& name,
                                             omt::Quality quality = omt::Quality::high);

    // The media frame of a BGRA frame, pointing at its pixels.
    static omt::MediaFrame videoFrame(const Frame& frame, FrameRate rate, std::int64_t timestamp100ns);
    // The media frame of an audio buffer (planes one after another), pointing at its samples.
    static omt::MediaFrame audioFrame(const AudioBuffer& buffer, std::int64_t timestamp100ns);

    void sendVideo(const Frame& frame, FrameRate rate, std::int64_t timestamp100ns) override;
    void sendAudio(const AudioBufferPtr& buffer, std::int64_t timestamp100ns) override;

    omt::Sender& instance() { return *sendInstance_; }

private:
    explicit OMTSender(std::unique_ptr<omt::Sender> instance) : sendInstance_(std::move(instance)) {}
    const std::unique_ptr<omt::Sender> sendInstance_;
};

} // namespace kalmo
