#include "record/ChannelRecorder.h"

#include "core/Log.h"
#include "core/Scheduler.h"

#include <cmath>

namespace kalmo {

namespace {
const QLoggingCategory& category() { return logCategory("ChannelRecorder"); }
} // namespace

ChannelRecorder::ChannelRecorder(ChannelRecorderSpec spec, Scheduler& scheduler,
                                 std::function<void(const ChannelWriterEvent&)> onEvent)
    : spec_(std::move(spec)), scheduler_(scheduler), onEvent_(std::move(onEvent)) {}

ChannelRecorder::~ChannelRecorder() {
    if (!finished_) finish();
}

void ChannelRecorder::appendVideo(FramePtr frame, MediaTime time) {
    if (finished_ || !frame) return;
    if (!firstAppendTime_) firstAppendTime_ = scheduler_.now();
    if (writer_) {
        sendVideo(frame, time);
        return;
    }
    if (!videoSize_ && frame->width() >= 1 && frame->height() >= 1) videoSize_ = {frame->width(), frame->height()};
    // Only the newest frame waits for writing to start.
    pendingVideo_ = {std::move(frame), time};
    tryStart();
}

void ChannelRecorder::appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition) {
    if (finished_ || !buffer || buffer->frameCount() <= 0) return;
    if (!firstAppendTime_) firstAppendTime_ = scheduler_.now();
    if (writer_) {
        if (!audioFormat_) {
            // Writing started without a sound track; none is added later.
            if (!hasLoggedLateAudio_) {
                hasLoggedLateAudio_ = true;
                qCCritical(category()).noquote()
                    << QStringLiteral("setUpAudio bailed early: didStartWriting=1, writer=1, formatDescription "
                                      "usable=1 — the file was started without sound, so sound that arrives now "
                                      "is left out (%1)")
                           .arg(spec_.path);
            }
            return;
        }
        sendAudio(buffer, samplePosition);
        return;
    }
    if (!audioFormat_) audioFormat_ = {buffer->sampleRate(), buffer->channelCount()};
    pendingAudio_.push_back({std::move(buffer), samplePosition});
    // Only the last moments before the start are kept: older sound lies before the
    // file's first frame anyway.
    double held = 0;
    for (const auto& p : pendingAudio_) held += p.buffer->duration();
    while (pendingAudio_.size() > 1 && held > pendingAudioSeconds) {
        held -= pendingAudio_.front().buffer->duration();
        pendingAudio_.pop_front();
    }
    tryStart();
}

void ChannelRecorder::expectAudioFormat(double sampleRate, int channelCount) {
    if (writer_ || finished_ || audioFormat_ || !spec_.expectsAudio) return;
    audioFormat_ = {sampleRate, channelCount};
    tryStart();
}

void ChannelRecorder::tryStart() {
    if (writer_ || finished_ || !videoSize_ || !pendingVideo_) return;
    const bool audioReady = !spec_.expectsAudio || audioFormat_.has_value();
    const double waited = firstAppendTime_ ? scheduler_.now() - *firstAppendTime_ : 0.0;
    if (!audioReady && waited <= audioWaitSeconds) return;
    if (spec_.expectsAudio && !audioFormat_)
        qCInfo(category()).noquote() << QStringLiteral("starting video-only — no audio track showed up within %1s (%2)")
                                            .arg(audioWaitSeconds, 0, 'f', 1)
                                            .arg(spec_.path);

    MovieSpec movie;
    movie.format = spec_.format;
    movie.videoBitRate = spec_.videoBitRate;
    movie.width = videoSize_->first;
    movie.height = videoSize_->second;
    movie.frameDuration = spec_.frameDuration;
    if (audioFormat_)
        movie.audio = MovieWriter::audioTrackFor(spec_.format, MovieAudioFormat{audioFormat_->first, audioFormat_->second});
    trackAudio_ = movie.audio;
    writer_ = std::make_shared<ChannelWriter>(scheduler_, onEvent_);
    writer_->open(spec_.path, movie);

    // Frames first, so the file's timeline starts at its first frame.
    auto [frame, time] = std::move(*pendingVideo_);
    pendingVideo_.reset();
    sessionStart_ = time;
    sendVideo(frame, time);
    std::deque<PendingAudio> audio;
    audio.swap(pendingAudio_);
    for (const auto& p : audio) sendAudio(p.buffer, p.position);
}

void ChannelRecorder::sendVideo(const FramePtr& frame, MediaTime time) {
    const double periods = (time - sessionStart_).seconds() / spec_.frameDuration.seconds();
    const std::int64_t frameNumber = std::llround(periods);
    if (frameNumber < 0) return;
    if (writer_->pushVideo(frame, frameNumber) || writer_->hasFailed()) return;
    if (!hasLoggedVideoNotReady_) {
        hasLoggedVideoNotReady_ = true;
        qCCritical(category()).noquote()
            << QStringLiteral("appendVideoNow: the writer's queue was full at %1s — encoder/disk fell behind, at "
                              "least one frame dropped (%2)")
                   .arg(time.seconds(), 0, 'f', 3)
                   .arg(spec_.path);
    }
}

void ChannelRecorder::sendAudio(const AudioBufferPtr& buffer, std::int64_t samplePosition) {
    if (!trackAudio_) return;
    // On the file's timeline, counted at the track's rate.
    const double rate = buffer->sampleRate();
    const std::int64_t startSample = std::llround(sessionStart_.seconds() * rate);
    std::int64_t position = samplePosition - startSample;
    if (position + buffer->frameCount() <= 0) return;
    if (trackAudio_->sampleRate != rate)
        position = std::llround(static_cast<double>(position) * trackAudio_->sampleRate / rate);
    if (writer_->pushAudio(buffer, position) || writer_->hasFailed()) return;
    if (!hasLoggedAudioNotReady_) {
        hasLoggedAudioNotReady_ = true;
        qCCritical(category()).noquote()
            << QStringLiteral("appendAudioNow: the writer's queue was full at %1s — encoder/disk fell behind, at "
                              "least one audio buffer dropped (%2)")
                   .arg(static_cast<double>(samplePosition) / rate, 0, 'f', 3)
                   .arg(spec_.path);
    }
}

std::shared_ptr<ChannelWriter> ChannelRecorder::finish() {
    if (finished_) return nullptr;
    finished_ = true;
    pendingVideo_.reset();
    pendingAudio_.clear();
    if (!writer_) return nullptr;
    writer_->finish();
    return writer_;
}

} // namespace kalmo
