/*
 * Describes frames and sound to an NDI send instance in place, without copying pixels or samples.
 * While HX is on, sendVideo first offers the frame to sendHX; when that returns false, the same
 * frame goes out as full-bandwidth BGRA, so an encoding failure does not by itself lose a picture.
 * The encoder is made by the first frame that needs it and replaced after a size change or
 * repeated failures. One mutex guards the HX switch and the published fall-back reason; the
 * encoder state has no lock and belongs to the thread that sends video.
 */
#include "render/NDISender.h"

#include "core/Log.h"
#include "render/HXVideoEncoder.h"

namespace kalmo {

const QString NDISender::encoderStartFailedReason =
    QStringLiteral("Could not start the HX (H.264) encoder — sending full-bandwidth NDI");
const QString NDISender::encoderFailedRepeatedlyReason =
    QStringLiteral("HX encoding failed repeatedly — sending full-bandwidth NDI");

std::shared_ptr<NDISender> NDISender::create(const std::string& name, EncoderFactory encoders) {
    auto instance = ndi::Sender::create(senderSettings(name));
    if (!instance) return nullptr;
    if (!encoders) {
        encoders = [](ndi::Sender& sender, int width, int height, FrameRate rate,
                      QString& error) -> std::unique_ptr<HXEncoder> {
            return HXVideoEncoder::create(&sender, width, height, rate, error);
        };
    }
    return std::shared_ptr<NDISender>(new NDISender(std::move(instance), std::move(encoders)));
}

NDISender::NDISender(std::unique_ptr<ndi::Sender> instance, EncoderFactory encoders)
    : sendInstance_(std::move(instance)), encoders_(std::move(encoders)) {}

NDISender::~NDISender() = default;

ndi::SenderSettings NDISender::senderSettings(const std::string& name) {
    ndi::SenderSettings s;
    s.name = name;
    s.groups.clear();
    // With NDI clocking on, a send call may block to hold the frame rate; here the caller sets the
    // pace.
    s.clockVideo = false;
    s.clockAudio = false;
    return s;
}

ndi::VideoFrame NDISender::videoFrame(const Frame& frame, FrameRate rate) {
    const Rational r = frameRateRational(rate);
    ndi::VideoFrame f;
    f.xres = frame.width();
    f.yres = frame.height();
    f.fourCC = ndi::fourCCBGRA;
    f.frameRateN = static_cast<int>(r.numerator);
    f.frameRateD = static_cast<int>(r.denominator);
    f.pictureAspectRatio = static_cast<float>(frame.width()) / static_cast<float>(frame.height());
    f.frameFormatType = ndi::FrameFormat::progressive;
    f.timecode = ndi::timecodeSynthesize;
    // Borrowed from the frame, which must stay alive while the description is in use. The size
    // counts whole strides, padding included: 1080 rows of 7680 bytes make 8294400.
    f.data = frame.data();
    f.lineStrideBytes = frame.stride();
    f.dataSizeBytes = static_cast<std::size_t>(frame.stride()) * static_cast<std::size_t>(frame.height());
    f.timestamp = 0;
    return f;
}

ndi::AudioFrame NDISender::audioFrame(const AudioBuffer& buffer) {
    ndi::AudioFrame f;
    f.sampleRate = static_cast<int>(buffer.sampleRate());
    f.channelCount = buffer.channelCount();
    f.samplesPerChannel = buffer.frameCount();
    f.timecode = 0;
    // The planes of an AudioBuffer already lie one after another.
    f.data = buffer.channel(0);
    // The distance from one channel's plane to the next: 1024 float samples give 4096 bytes, so
    // two channels take 8192.
    f.channelStrideBytes = buffer.frameCount() * static_cast<int>(sizeof(float));
    f.dataSizeBytes = static_cast<std::size_t>(buffer.channelCount()) *
                      static_cast<std::size_t>(buffer.frameCount()) * sizeof(float);
    f.timestamp = 0;
    return f;
}

void NDISender::sendVideo(const Frame& frame, FrameRate rate, std::int64_t) {
    if (frame.format() != PixelFormat::BGRA || frame.width() < 1 || frame.height() < 1) return;
    if (useHX() && sendHX(frame, rate)) return;
    sendInstance_->sendVideo(videoFrame(frame, rate));
}

void NDISender::sendAudio(const AudioBufferPtr& buffer, std::int64_t) {
    if (!buffer || buffer->channelCount() < 1 || buffer->frameCount() < 1) return;
    sendInstance_->sendAudio(audioFrame(*buffer));
}

void NDISender::setUseHX(bool on) {
    std::lock_guard lock(hxLock_);
    useHX_ = on;
}

bool NDISender::useHX() const {
    std::lock_guard lock(hxLock_);
    return useHX_;
}

std::optional<QString> NDISender::hxFallbackReason() const {
    std::lock_guard lock(hxLock_);
    return hxFallbackReason_;
}

// The lock covers only the published reason, so readers do not wait for the log. An absent reason
// also clears loggedReason_, so the same failure is logged again if an encoder was made in
// between.
void NDISender::setFallbackReason(const std::optional<QString>& reason, const QString& logDetail) {
    {
        std::lock_guard lock(hxLock_);
        hxFallbackReason_ = reason;
    }
    // One line when the reason changes, not one per frame while it holds.
    if (reason && reason != loggedReason_)
        qCWarning(logCategory("NDIHX")).noquote()
            << QStringLiteral("%1: %2%3")
                   .arg(QString::fromStdString(sendInstance_->fullName()), *reason,
                        logDetail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(logDetail));
    loggedReason_ = reason;
}

bool NDISender::sendHX(const Frame& frame, FrameRate rate) {
    const int width = frame.width();
    const int height = frame.height();
    if (width < 1 || height < 1) return false;
    // An encoder is made for one picture size. A failed start leaves it null, so the next HX frame
    // tries again.
    if (!hxEncoder_ || hxWidth_ != width || hxHeight_ != height) {
        hxEncoder_.reset();
        QString error;
        hxEncoder_ = encoders_(*sendInstance_, width, height, rate, error);
        hxWidth_ = width;
        hxHeight_ = height;
        if (hxEncoder_)
            setFallbackReason(std::nullopt, {});
        else
            setFallbackReason(encoderStartFailedReason, error);
        if (!hxEncoder_) return false;
    }
    // Asked before each encode, because a receiver can start decoding only at a key frame.
    const bool keyFrameWanted = sendInstance_->isKeyframeRequired();
    if (hxEncoder_->encode(frame, keyFrameWanted)) return true;
    // Failures one to four in a row keep the encoder and publish no reason; the frame just goes
    // out uncompressed. The fifth drops the encoder, and the next HX frame makes a new one.
    if (hxEncoder_->consecutiveEncodeFailures() < maxConsecutiveEncodeFailures) return false;
    setFallbackReason(encoderFailedRepeatedlyReason, {});
    hxEncoder_.reset();
    return false;
}

} // namespace kalmo
