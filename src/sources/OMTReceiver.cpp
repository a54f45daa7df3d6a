/*
 * Receives audio and video from one OMT address and passes them on as buffers and pictures.
 * create() connects and starts a capture loop; each turn, captureOnce() takes one media frame,
 * describes its memory in a view, has ReceivedFrameConverter turn that into a buffer or picture,
 * and calls the matching callback. The connection, converter and callbacks sit in one Shared,
 * owned jointly by the receiver and its loop's functions.
 */
#include "sources/OMTReceiver.h"

#include <limits>

namespace kalmo {

std::unique_ptr<OMTReceiver> OMTReceiver::create(const std::string& address, FrameCallback onFrame,
                                                 AudioCallback onAudioFrame) {
    auto recv = omt::Receiver::create(address, frameTypes, omt::PreferredVideoFormat::bgra,
                                      omt::ReceiveFlags::none);
    if (!recv) return nullptr;
    auto shared = std::make_shared<Shared>();
    shared->recv = std::move(recv);
    shared->onFrame = std::move(onFrame);
    shared->onAudioFrame = std::move(onAudioFrame);
    std::unique_ptr<OMTReceiver> receiver(new OMTReceiver(std::move(shared)));
    // Started last, since the callbacks may run before create() returns.
    receiver->loop_.start();
    return receiver;
}

// Both lambdas hold `shared` by value, so it lives as long as either of them does, even past this
// object.
OMTReceiver::OMTReceiver(std::shared_ptr<Shared> shared)
    : shared_(shared),
      loop_(threadName, [shared] { return captureOnce(*shared); },
            [shared] { shared->recv->interrupt(); }) {}

OMTReceiver::~OMTReceiver() { loop_.stop(); }

void OMTReceiver::requestStop() { loop_.requestStop(); }

bool OMTReceiver::stop(std::chrono::milliseconds limit) { return loop_.stop(limit); }

namespace {
std::size_t lengthOf(const omt::MediaFrame& f) {
    // A negative length cast directly would become a huge size.
    return f.dataLength > 0 ? static_cast<std::size_t>(f.dataLength) : 0;
}
} // namespace

ReceivedVideo OMTReceiver::videoView(const omt::MediaFrame& f) {
    return {static_cast<const std::uint8_t*>(f.data), lengthOf(f), f.width, f.height, f.stride, f.codec};
}

ReceivedAudio OMTReceiver::audioView(const omt::MediaFrame& f) {
    // The planes follow one another: plane c starts c x samplesPerChannel floats in.
    const long long stride = static_cast<long long>(f.samplesPerChannel) * static_cast<long long>(sizeof(float));
    // 960 samples give 3840 bytes; 600,000,000 would give 2,400,000,000, past int's range, so -1
    // is passed.
    const int strideBytes = stride >= 0 && stride <= std::numeric_limits<int>::max() ? static_cast<int>(stride) : -1;
    return {static_cast<const float*>(f.data), lengthOf(f), f.sampleRate, f.channels, f.samplesPerChannel,
            strideBytes};
}

CaptureLoop::Turn OMTReceiver::captureOnce(Shared& shared) {
    const omt::MediaFrame* frame = shared.recv->receive(frameTypes, receiveTimeoutMs);
    if (!frame) return CaptureLoop::Turn::idle;
    if (frame->type == omt::FrameType::audio) {
        if (AudioBufferPtr buffer = ReceivedFrameConverter::makeAudioBuffer(audioView(*frame));
            buffer && shared.onAudioFrame)
            shared.onAudioFrame(std::move(buffer));
    } else if (frame->type == omt::FrameType::video) {
        if (FramePtr f = shared.converter.makeFrame(videoView(*frame)); f && shared.onFrame)
            shared.onFrame(std::move(f));
    }
    // Also reached when the converter returned null or the type is neither; only a null receive is
    // idle.
    return CaptureLoop::Turn::delivered;
}

} // namespace kalmo
