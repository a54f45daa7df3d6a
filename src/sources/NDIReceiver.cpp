/*
 * Runs a capture loop that pulls one frame per turn from the network receiver, converts it and
 * hands it to the matching callback. The create() function builds the receiver and the state
 * shared with the thread, then starts the loop; captureOnce() is the body of each turn. Stopping
 * goes through the loop, which can interrupt a waiting capture.
 */
#include "sources/NDIReceiver.h"

namespace kalmo {

std::unique_ptr<NDIReceiver> NDIReceiver::create(const std::string& sourceName, ndi::Bandwidth bandwidth,
                                                 FrameCallback onFrame, AudioCallback onAudioFrame) {
    ndi::ReceiverSettings settings;
    settings.sourceName = sourceName;
    settings.colorFormat = ndi::ColorFormat::bgrxBgra;
    settings.bandwidth = bandwidth;
    settings.allowVideoFields = false;
    auto recv = ndi::Receiver::create(settings);
    if (!recv) return nullptr;
    auto shared = std::make_shared<Shared>();
    shared->recv = std::move(recv);
    shared->onFrame = std::move(onFrame);
    shared->onAudioFrame = std::move(onAudioFrame);
    std::unique_ptr<NDIReceiver> receiver(new NDIReceiver(std::move(shared)));
    // Started last, when the receiver and both callbacks are in place, because the first turn may
    // use them at once.
    receiver->loop_.start();
    return receiver;
}

// Both functions hold their own reference to the shared state, so a thread still busy at the stop
// limit does not depend on this object's lifetime. The parameter is copied, not moved, because the
// captures read it too.
NDIReceiver::NDIReceiver(std::shared_ptr<Shared> shared)
    : shared_(shared),
      loop_(threadName, [shared] { return captureOnce(*shared); },
            [shared] { shared->recv->interruptCapture(); }) {}

NDIReceiver::~NDIReceiver() { loop_.stop(); }

void NDIReceiver::requestStop() { loop_.requestStop(); }

bool NDIReceiver::stop(std::chrono::milliseconds limit) { return loop_.stop(limit); }

ReceivedVideo NDIReceiver::view(const ndi::VideoFrame& f) {
    return {f.data, f.dataSizeBytes, f.xres, f.yres, f.lineStrideBytes, f.fourCC};
}

ReceivedAudio NDIReceiver::view(const ndi::AudioFrame& f) {
    return {f.data, f.dataSizeBytes, f.sampleRate, f.channelCount, f.samplesPerChannel, f.channelStrideBytes};
}

CaptureLoop::Turn NDIReceiver::captureOnce(Shared& shared) {
    ndi::VideoFrame video;
    ndi::AudioFrame audio;
    switch (shared.recv->capture(&video, &audio, captureTimeoutMs)) {
    case ndi::FrameType::video: {
        if (FramePtr frame = shared.converter.makeFrame(view(video)); frame && shared.onFrame)
            shared.onFrame(std::move(frame));
        // Given back even when the conversion yields no frame or no callback is set.
        shared.recv->freeVideo(video);
        return CaptureLoop::Turn::delivered;
    }
    case ndi::FrameType::audio: {
        if (AudioBufferPtr buffer = ReceivedFrameConverter::makeAudioBuffer(view(audio));
            buffer && shared.onAudioFrame)
            shared.onAudioFrame(std::move(buffer));
        shared.recv->freeAudio(audio);
        return CaptureLoop::Turn::delivered;
    }
    case ndi::FrameType::error: return CaptureLoop::Turn::failed;
    default: return CaptureLoop::Turn::idle;
    }
}

} // namespace kalmo
