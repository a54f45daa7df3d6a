#pragma once

#include "core/AudioBuffer.h"
#include "platform/ndi/Sender.h"
#include "render/HXEncoder.h"
#include "render/NetworkVideoSender.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kalmo {

// Publishes one network output as an NDI source: full-bandwidth BGRA frames, or, while
// HX is on, H.264 through an HXEncoder with a fall-back to full bandwidth for any frame
// that cannot be compressed. Video comes from the output's send loop, audio from the
// output clock's send queue, concurrently.
class NDISender final : public NetworkVideoSender {
public:
    using EncoderFactory = std::function<std::unique_ptr<HXEncoder>(
        ndi::Sender& instance, int width, int height, FrameRate rate, QString& error)>;

    static const QString encoderStartFailedReason;
    static const QString encoderFailedRepeatedlyReason;
    // Failures in a row after which the encoder is dropped and made again.
    static constexpr int maxConsecutiveEncodeFailures = 5;

    // Null when the NDI layer gives no send instance (not started, name taken).
    // `encoders` makes the HX encoders; by default the libx264 one.
    static std::shared_ptr<NDISender> create(const std::string& name, EncoderFactory encoders = {});
    ~NDISender() override;

    // What the sender is created with: the name, no groups, no clocking.
    static ndi::SenderSettings senderSettings(const std::string& name);
    // The full-bandwidth description of a BGRA frame, pointing at its pixels.
    static ndi::VideoFrame videoFrame(const Frame& frame, FrameRate rate);
    // The planar description of an audio buffer, pointing at its samples.
    static ndi::AudioFrame audioFrame(const AudioBuffer& buffer);

    void sendVideo(const Frame& frame, FrameRate rate, std::int64_t timestamp100ns) override;
    void sendAudio(const AudioBufferPtr& buffer, std::int64_t timestamp100ns) override;

    void setUseHX(bool on);
    bool useHX() const;
    // Why frames go out at full bandwidth although HX is on; absent when they do not.
    std::optional<QString> hxFallbackReason() const;

    ndi::Sender& instance() { return *sendInstance_; }

private:
    NDISender(std::unique_ptr<ndi::Sender> instance, EncoderFactory encoders);
    // The HX path of sendVideo: true when the frame went out compressed.
    bool sendHX(const Frame& frame, FrameRate rate);
    void setFallbackReason(const std::optional<QString>& reason, const QString& logDetail);

    const std::unique_ptr<ndi::Sender> sendInstance_;
    const EncoderFactory encoders_;

    mutable std::mutex hxLock_;
    bool useHX_ = false;                     // guarded by hxLock_
    std::optional<QString> hxFallbackReason_;  // guarded by hxLock_

    // Send-loop thread only.
    std::unique_ptr<HXEncoder> hxEncoder_;
    int hxWidth_ = 0;
    int hxHeight_ = 0;
    std::optional<QString> loggedReason_;
};

} // namespace kalmo
