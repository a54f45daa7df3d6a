#pragma once

#include "platform/CompressedVideoDecoder.h"
#include "platform/LoopbackNetwork.h"
#include "platform/ndi/Types.h"

#include <cstdint>
#include <memory>

namespace kalmo::ndi {

// A connection to one source by its full name. It receives whenever a sender of that
// name exists. capture() is called from one thread; setTally() and interruptCapture()
// may be called from any other at the same time.
class Receiver {
public:
    // Null when the layer is not initialised or the settings are refused (empty or too
    // long a name, an unknown bandwidth).
    static std::unique_ptr<Receiver> create(const ReceiverSettings& settings);
    ~Receiver();

    // Waits up to `timeoutMs` for the next frame and fills `video` or `audio` with it (a
    // null pointer means that kind is not wanted and is discarded). Compressed video is
    // decoded and handed over as BGRA. Returns what was
    // filled: video, audio, none when nothing came in time (or after interruptCapture()),
    // error when the layer has been shut down. A filled frame must be freed.
    FrameType capture(VideoFrame* video, AudioFrame* audio, std::uint32_t timeoutMs);
    void freeVideo(VideoFrame& frame);
    void freeAudio(AudioFrame& frame);

    // Tells the sender whether its source is on Program and on Preview.
    bool setTally(const Tally& tally);

    // Ends a capture that is waiting, and every later one, at once with `none`.
    void interruptCapture();

    const ReceiverSettings& settings() const { return settings_; }
    bool isConnected() const;

private:
    Receiver(ReceiverSettings settings, std::shared_ptr<LoopbackNetwork::Receiver> end);

    ReceiverSettings settings_;
    std::shared_ptr<LoopbackNetwork::Receiver> end_;
    // Made on the first compressed packet; used by the capturing thread only.
    std::unique_ptr<CompressedVideoDecoder> decoder_;
};

} // namespace kalmo::ndi
