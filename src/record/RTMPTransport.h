#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/MediaTime.h"
#include "record/StreamSettings.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace kalmo {

// A status note of the RTMP client, as servers word them ("NetStream.Publish.Start").
struct RTMPStatusRecord {
    QString code;
    QString level;
    QString description;
    bool operator==(const RTMPStatusRecord&) const = default;
};

// What one start publishes: the server URL as entered, the stream key (the published
// name), the preset, and the show's frame period at the start.
struct RTMPPublishRequest {
    QString url;
    QString streamKey;
    StreamSettings settings;
    MediaTime frameDuration{1, 30};
};

// What a stream let go after taking it, to stay live: the pictures that would have
// reached the server too late (dropped before they were encoded, oldest first) because
// the link carries less than the stream, and those because the encoder or the machine
// was behind; the seconds of sound let go with them; and how long the oldest byte on
// its way to the server had waited when last looked at.
struct RTMPBacklog {
    std::int64_t framesLeftOut = 0;
    std::int64_t framesLeftOutBehind = 0;
    double soundSecondsLeftOut = 0;
    double linkWait = 0;
    bool operator==(const RTMPBacklog&) const = default;
};

// One connection and one stream on it, for one start of the stream. Its notes reach
// the handlers on the main thread, in the order they happen, until it is closed.
class RTMPTransport {
public:
    struct Handlers {
        std::function<void(const RTMPStatusRecord&)> connectionStatus;
        std::function<void(const RTMPStatusRecord&)> streamStatus;
        // The server accepted the publish: pictures and sound may be appended.
        std::function<void()> published;
        // The first picture and the first sound reached the server.
        std::function<void()> flowing;
        // Setting up the encoders, connecting or publishing failed; why.
        std::function<void(const QString&)> startFailed;
    };
    // The picture times' ticks per second.
    static constexpr std::int32_t timescale = 90000;

    virtual ~RTMPTransport() = default;

    // Sets up the encoders, connects and publishes, off the main thread. Called once.
    virtual void start(const RTMPPublishRequest& request, Handlers handlers) = 0;
    // Main thread; never waits. A picture at `pts` (on `timescale`, from the stream's
    // start, always later than the one before): false when it was let go because the
    // encoder or the network is behind; sound at a sample position of its rate on the
    // same timeline. Ignored before the publish succeeded and after close().
    virtual bool appendVideo(FramePtr frame, std::int64_t pts) = 0;
    virtual void appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition) = 0;
    // Ends the stream, then the connection, in the background: returns at once and
    // nothing is appended after it. No handler is called any more, except the closing
    // notes ("NetStream.Unpublish.Success", "NetConnection.Connect.Closed").
    virtual void close() = 0;
    // Waits until the connection is closed, at most `seconds`; true when it is.
    virtual bool waitUntilClosed(double seconds) = 0;
    // Pictures the transport had to let go because the network was behind.
    virtual std::int64_t framesDropped() const = 0;
    // What it let go after taking it, to keep the stream live on a link that carries
    // less than the stream (any thread).
    virtual RTMPBacklog backlog() const { return {}; }
};

// `text` with every appearance of the stream key (as typed or as it stands in a URL)
// masked, so that no message shows, logs or keeps it.
QString withoutStreamKey(QString text, const QString& streamKey);

using RTMPTransportFactory = std::function<std::shared_ptr<RTMPTransport>()>;

} // namespace kalmo
