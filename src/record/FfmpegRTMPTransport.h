#pragma once

#include "record/RTMPTransport.h"

#include <functional>
#include <memory>

namespace kalmo {

class ChannelWriter;
struct ChannelWriterEvent;
class Scheduler;

// The RTMP client on FFmpeg: libx264 (Baseline, the level the picture size and rate
// need, a key frame at least every 2 s, average bit rate) and AAC into FLV over the
// rtmp protocol, encoded and sent on a thread of its own ("kalmo.rtmpWriter") fed
// through a bounded queue, so the main thread never waits for the network. On a link
// that carries less than the stream, sound that would reach the server more than a
// second after it was made, and pictures half a second, are let go before they are
// encoded (ChannelWriter, StreamBacklog). A server
// that does not answer within 15 s of connecting, or takes no data for 5 s while
// live, ends the stream with an error; so does one that closes the connection.
class FfmpegRTMPTransport : public RTMPTransport {
public:
    static constexpr double connectTimeout = 15.0;
    static constexpr double sendTimeout = 5.0;
    // The most time between key frames, at any frame rate.
    static constexpr double keyFrameSeconds = 2.0;

    explicit FfmpegRTMPTransport(Scheduler& scheduler);
    // A transport still sending is cut off and left to end on its own.
    ~FfmpegRTMPTransport() override;

    void start(const RTMPPublishRequest& request, Handlers handlers) override;
    bool appendVideo(FramePtr frame, std::int64_t pts) override;
    void appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition) override;
    void close() override;
    bool waitUntilClosed(double seconds) override;
    std::int64_t framesDropped() const override;
    RTMPBacklog backlog() const override;

    // Called on the sending thread with the time of every picture sent (before start()).
    void setPictureSentObserver(std::function<void(std::int64_t pts)> observer) {
        pictureSent_ = std::move(observer);
    }
    // Time spent converting, encoding and sending per picture so far, in seconds.
    double encodeSecondsPerFrame() const;
    // Waits until everything appended so far was sent, at most `seconds`; true when it was.
    bool waitUntilSent(double seconds);

    // The application part of a server URL ("rtmp://host/live2" → "live2").
    static QString applicationOf(const QString& url);

private:
    struct Life {
        FfmpegRTMPTransport* self = nullptr;
    };
    void writerEvent(const ChannelWriterEvent& event);

    Scheduler& scheduler_;
    std::shared_ptr<Life> life_;
    std::unique_ptr<ChannelWriter> writer_;
    // The stream's encoder in the encoders' thread plan while it runs.
    std::shared_ptr<void> encoderShare_;
    Handlers handlers_;
    QString key_;
    std::function<void(std::int64_t)> pictureSent_;
    bool published_ = false;
    bool closed_ = false;
};

} // namespace kalmo
