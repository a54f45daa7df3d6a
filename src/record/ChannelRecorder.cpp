#include "record/ChannelRecorder.h"

#include "core/Log.h"
#include "core/Scheduler.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
const QLoggingCategory& category() { return logCategory("ChannelRecorder"); }

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The settings of a file's sound track, as its line in the log shows them.
QString audioSettingsText(RecordingFormat format, const MovieAudioFormat& track) {
    if (writesMPEG4(format))
        return QStringLiteral("{format: AAC, sampleRate: %1, channels: %2, bitRate: 192000}")
            .arg(track.sampleRate)
            .arg(track.channelCount);
    return QStringLiteral("{format: LinearPCM, sampleRate: %1, channels: %2, bitDepth: 32, float: true, "
                          "nonInterleaved: false, bigEndian: false}")
        .arg(track.sampleRate)
        .arg(track.channelCount);
}
} // namespace

ChannelRecorder::ChannelRecorder(ChannelRecorderSpec spec, Scheduler& scheduler,
                                 std::function<void(const ChannelWriterEvent&)> onEvent)
    : spec_(std::move(spec)), scheduler_(scheduler), onEvent_(std::move(onEvent)) {}

ChannelRecorder::~ChannelRecorder() {
    if (!finished_) finish();
}

bool ChannelRecorder::appendVideo(FramePtr frame, MediaTime time) {
    if (finished_ || !frame || frame->width() < 1 || frame->height() < 1) return false;
    if (!writer_ && !firstFrame_ && spec_.expectsAudio && !audioFormat_) {
        // The sound of the same tick comes after its frame: the first frame waits for it
        // (or for the next frame) so that the sound track takes the sound's format.
        firstFrame_ = {std::move(frame), time};
        return true;
    }
    sendFirstFrame();
    if (!writer_) openWriter(frame->width(), frame->height());
    // Frames first, so the file's timeline starts at its first frame; the sound that
    // came before it follows (what lies before the frame is left out).
    if (!sessionStarted_) return startSession(frame, time);
    return sendVideo(frame, time);
}

void ChannelRecorder::sendFirstFrame() {
    if (!firstFrame_) return;
    auto [frame, time] = std::move(*firstFrame_);
    firstFrame_.reset();
    if (!writer_) openWriter(frame->width(), frame->height());
    startSession(frame, time);
}

bool ChannelRecorder::startSession(const FramePtr& frame, MediaTime time) {
    sessionStarted_ = true;
    sessionStart_ = time;
    const bool taken = sendVideo(frame, time);
    std::deque<PendingAudio> audio;
    audio.swap(pendingAudio_);
    for (const auto& p : audio) sendAudio(p.buffer, p.position);
    return taken;
}

void ChannelRecorder::appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition) {
    if (finished_ || !buffer || buffer->frameCount() <= 0) return;
    soundCame_ = true;
    if (!audioFormat_ && !writer_) audioFormat_ = {buffer->sampleRate(), buffer->channelCount()};
    sendFirstFrame();
    if (sessionStarted_) {
        if (!trackAudio_) {
            // Writing started without a sound track; none is added later.
            qCCritical(category()).noquote()
                << QStringLiteral("setUpAudio bailed early: didStartWriting=%1, writer=%2, formatDescription usable=%3")
                       .arg(yesNo(sessionStarted_), yesNo(writer_ != nullptr),
                            yesNo(buffer->sampleRate() > 0 && buffer->channelCount() > 0));
            return;
        }
        sendAudio(buffer, samplePosition);
        return;
    }
    pendingAudio_.push_back({std::move(buffer), samplePosition});
    // Only the last moments before the first frame are kept: older sound lies before
    // the file's start anyway.
    double held = 0;
    for (const auto& p : pendingAudio_) held += p.buffer->duration();
    while (pendingAudio_.size() > 1 && held > pendingAudioSeconds) {
        held -= pendingAudio_.front().buffer->duration();
        pendingAudio_.pop_front();
    }
}

void ChannelRecorder::appendSilenceUntil(double seconds) {
    if (finished_ || soundCame_ || !sessionStarted_ || !trackAudio_ || !writer_) return;
    const double rate = trackAudio_->sampleRate;
    const std::int64_t end = std::llround((seconds - sessionStart_.seconds()) * rate);
    while (silentUntil_ < end) {
        const auto frames = static_cast<int>(std::min<std::int64_t>(end - silentUntil_, AudioBuffer::maxFrames));
        auto silence = AudioBuffer::make(rate, trackAudio_->channelCount, frames);
        // A full queue: the next tick tries again.
        if (!silence || !writer_->pushAudio(std::move(silence), silentUntil_)) return;
        silentUntil_ += frames;
    }
}

void ChannelRecorder::expectAudioFormat(double sampleRate, int channelCount) {
    if (writer_ || finished_ || audioFormat_ || !spec_.expectsAudio) return;
    if (sampleRate <= 0 || channelCount <= 0) return;
    audioFormat_ = {sampleRate, channelCount};
}

void ChannelRecorder::openAhead(int width, int height) {
    if (writer_ || finished_ || width < 1 || height < 1) return;
    openWriter(width, height, true);
}

void ChannelRecorder::openWriter(int width, int height, bool ahead) {
    videoSize_ = {width, height};
    MovieSpec movie;
    movie.format = spec_.format;
    movie.videoBitRate = spec_.videoBitRate;
    movie.width = width;
    movie.height = height;
    movie.frameDuration = spec_.frameDuration;
    movie.fileAtOpen = ahead;
    if (spec_.expectsAudio) {
        // Silent until the sound comes: its format, when known, else the usual one (a
        // later sound of another format is converted to it).
        const auto [rate, channels] = audioFormat_.value_or(std::pair{defaultSampleRate, defaultChannelCount});
        movie.audio = MovieWriter::audioTrackFor(spec_.format, MovieAudioFormat{rate, channels});
    }
    trackAudio_ = movie.audio;
    if (trackAudio_)
        qCInfo(category()).noquote()
            << QStringLiteral("audio track added — %1").arg(audioSettingsText(spec_.format, *trackAudio_));
    // A file the writer could not start is worth its own line; the events go on to the
    // manager, which may outlive this recorder.
    auto started = std::make_shared<bool>(false);
    auto onEvent = [forward = onEvent_, started](const ChannelWriterEvent& e) {
        if (e.kind == ChannelWriterEvent::Kind::opened) *started = true;
        if (e.kind == ChannelWriterEvent::Kind::failed && !*started)
            qCCritical(category()).noquote()
                << QStringLiteral("writer.startWriting() returned false: %1")
                       .arg(e.text.isEmpty() ? QStringLiteral("no error reported") : e.text);
        if (forward) forward(e);
    };
    writer_ = std::make_shared<ChannelWriter>(scheduler_, std::move(onEvent));
    writer_->open(spec_.path, movie, spec_.journal);
}

bool ChannelRecorder::sendVideo(const FramePtr& frame, MediaTime time) {
    const double periods = (time - sessionStart_).seconds() / spec_.frameDuration.seconds();
    const std::int64_t frameNumber = std::llround(periods);
    if (frameNumber < 0) return false;
    if (writer_->pushVideo(frame, frameNumber)) return true;
    if (writer_->hasFailed()) return false;
    if (!hasLoggedVideoNotReady_) {
        hasLoggedVideoNotReady_ = true;
        qCCritical(category()).noquote()
            << QStringLiteral("appendVideoNow: videoInput.isReadyForMoreMediaData was false at %1s — encoder/disk "
                              "fell behind, at least one frame dropped")
                   .arg(time.seconds(), 0, 'f', 3);
    }
    return false;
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
            << QStringLiteral("appendAudioNow: audioInput.isReadyForMoreMediaData was false at %1s — encoder/disk "
                              "fell behind, at least one audio buffer dropped")
                   .arg(static_cast<double>(samplePosition) / rate, 0, 'f', 3);
    }
}

std::shared_ptr<ChannelWriter> ChannelRecorder::finish() {
    if (finished_) return nullptr;
    sendFirstFrame();
    finished_ = true;
    pendingAudio_.clear();
    if (!writer_) return nullptr;
    writer_->finish();
    return writer_;
}

} // namespace kalmo
