/*
 * Wraps pictures and sound in media frames that borrow the caller's memory and hands them to one
 * send handle. Each send method drops input with nothing to show or play, then has the matching
 * static builder fill in the frame and passes it on within the same call, so nothing is queued
 * here.
 */
#include "render/OMTSender.h"

namespace kalmo {

std::shared_ptr<OMTSender> OMTSender::create(const std::string& name, omt::Quality quality) {
    auto instance = omt::Sender::create(name, quality);
    if (!instance) return nullptr;
    // The constructor is private, so std::make_shared could not call it; new inside the class can.
    return std::shared_ptr<OMTSender>(new OMTSender(std::move(instance)));
}

omt::MediaFrame OMTSender::videoFrame(const Frame& frame, FrameRate rate, std::int64_t timestamp100ns) {
    const Rational r = frameRateRational(rate);
    omt::MediaFrame f;
    f.type = omt::FrameType::video;
    f.timestamp = timestamp100ns;
    f.codec = omt::codecBGRA;
    f.width = frame.width();
    f.height = frame.height();
    f.stride = frame.stride();
    f.frameRateN = static_cast<int>(r.numerator);
    f.frameRateD = static_cast<int>(r.denominator);
    // Pixels are taken as square: 1920 x 1080 gives about 1.778. A height of 0 has no usable
    // ratio, so sendVideo() rules it out first.
    f.aspectRatio = static_cast<float>(frame.width()) / static_cast<float>(frame.height());
    f.data = frame.data();
    f.dataLength = frame.stride() * frame.height();
    return f;
}

omt::MediaFrame OMTSender::audioFrame(const AudioBuffer& buffer, std::int64_t timestamp100ns) {
    omt::MediaFrame f;
    f.type = omt::FrameType::audio;
    f.timestamp = timestamp100ns;
    f.codec = omt::codecFPA1;
    f.sampleRate = static_cast<int>(buffer.sampleRate());
    f.channels = buffer.channelCount();
    f.samplesPerChannel = buffer.frameCount();
    // The planes of an AudioBuffer already lie one after another.
    f.data = buffer.channel(0);
    // Bytes of all planes together: 2 channels of 1024 samples are 2 * 1024 * 4 = 8192.
    f.dataLength = buffer.channelCount() * buffer.frameCount() * static_cast<int>(sizeof(float));
    return f;
}

void OMTSender::sendVideo(const Frame& frame, FrameRate rate, std::int64_t timestamp100ns) {
    if (frame.format() != PixelFormat::BGRA || frame.width() < 1 || frame.height() < 1) return;
    sendInstance_->send(videoFrame(frame, rate, timestamp100ns));
}

void OMTSender::sendAudio(const AudioBufferPtr& buffer, std::int64_t timestamp100ns) {
    if (!buffer || buffer->channelCount() < 1 || buffer->frameCount() < 1) return;
    sendInstance_->send(audioFrame(*buffer, timestamp100ns));
}

} // namespace kalmo
