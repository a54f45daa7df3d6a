/*
 * Decodes one media file on a thread of its own and hands out its pictures, sound and state under
 * one mutex. run() opens the file and decodes a first picture or block before the status turns
 * ready; after that step() repeats, carrying out seeks, feeding due sound to the device and the
 * hook, and decoding ahead. Time is kept as a pair of anchors, an item time and the clock reading
 * it belongs to. A seek raises generation_, and anything decoded under an older number is thrown
 * away. The Decoder belongs to the thread, while the queues, flags and anchors need the lock.
 */
#include "sources/FfmpegMediaPlayer.h"

#include "audio/AudioEngine.h"
#include "core/LiveThreadPriority.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "platform/FfmpegMessages.h"
#include "sources/MediaFileCheck.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kalmo {

namespace {

const QLoggingCategory& category() { return logCategory("MediaPlayer"); }

QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// A microsecond of slack for comparing times. currentTime() and itemTimeAt() hand out times in
// millionths of a second, so without it a picture due at exactly that moment could miss its turn
// through rounding.
constexpr double epsilon = 1e-6;
// Packets read ahead for one stream while the other one is being fed; past this the
// reader waits, so a badly interleaved file cannot grow memory without bound.
constexpr std::size_t maxStashedPackets = 2048;
// Reads tried while looking for the picture at time zero before giving up on it.
constexpr int maxPrerollSteps = 4096;

// A copy of `block` whose first sample is heard at `hostTime`: the block itself is
// shared with the output device's thread, so it is not changed.
AudioBufferPtr stampedCopy(const AudioBuffer& block, double hostTime) {
    auto out = AudioBuffer::make(block.sampleRate(), block.channelCount(), block.frameCount(), block.sequence());
    if (!out) return nullptr;
    for (int c = 0; c < block.channelCount(); ++c)
        std::memcpy(out->channel(c), block.channel(c), sizeof(float) * static_cast<std::size_t>(block.frameCount()));
    out->timestamp = hostTime;
    return out;
}

double seconds(std::int64_t ts, AVRational tb) {
    // 126000 ticks of 1/90000 make 1.4 seconds. The cast comes first, so the multiplication is
    // done in floating point and cannot overflow an integer.
    return static_cast<double>(ts) * tb.num / tb.den;
}

// Straight alpha from the scaler to the premultiplied alpha frames carry.
void premultiply(Frame& frame) {
    for (int y = 0; y < frame.height(); ++y) {
        uint8_t* p = frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        for (int x = 0; x < frame.width(); ++x, p += 4) {
            // Adding 127 before the division rounds to the nearest value: colour 200 at alpha 128
            // gives (25600 + 127) / 255 = 100. Opaque pixels would come out unchanged and are
            // skipped; alpha 0 turns the colour black.
            const unsigned a = p[3];
            if (a == 255) continue;
            p[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
            p[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
            p[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
        }
    }
}

// Limits each side as well as the product, which is taken in 64 bits. Refusing a size of 0 also
// keeps commitVideo() from dividing by a picture of 0 bytes.
bool pictureSizeAllowed(int w, int h) {
    return w > 0 && h > 0 && w <= FfmpegMediaPlayer::maxPictureExtent &&
           h <= FfmpegMediaPlayer::maxPictureExtent &&
           static_cast<std::int64_t>(w) * h <= FfmpegMediaPlayer::maxPicturePixels;
}

// The file is read through the descriptor the check opened, never reopened by name.
int readFile(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        // A short read is fine, as libavformat asks again for the rest. Zero bytes have to be
        // reported as AVERROR_EOF, and a read broken off by a signal is repeated.
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // libavformat asks for the file size through the same callback; this must answer without
    // moving the read position.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag of libavformat's own that lseek() does not know, so it is masked off.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// A file may name other files (playlists, lists of parts, external tracks): none is
// opened, so nothing but the checked file is ever read.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Codecs that draw text as pictures: a text file is not a video.
bool isTextArt(AVCodecID id) {
    return id == AV_CODEC_ID_ANSI || id == AV_CODEC_ID_BINTEXT || id == AV_CODEC_ID_XBIN ||
           id == AV_CODEC_ID_IDF;
}

} // namespace

// Everything the player's thread owns; touched by that thread only.
struct FfmpegMediaPlayer::Decoder {
    QString name;  // the file's name, for log lines
    // Owned here once set and closed in the destructor; -1 means none. The I/O context keeps the
    // address of this field, so a Decoder must stay where it is while io lives.
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVRational videoTimeBase{1, 1};
    AVRational audioTimeBase{1, 1};
    // The container's start in seconds. It is subtracted from decoded timestamps and added to seek
    // targets, so the rest of the player counts from 0.
    double startTime = 0.0;
    // Stands in when a picture carries no duration or timestamp of its own; 1/30 holds until
    // openFile() finds a rate.
    double frameDuration = 1.0 / 30.0;

    SwsContext* sws = nullptr;
    bool sourceHasAlpha = false;
    std::unique_ptr<FramePool> pool;
    SwrContext* swr = nullptr;
    int swrFormat = -1;
    int swrRate = 0;
    int swrChannels = 0;

    std::deque<AVPacket*> videoPackets;
    std::deque<AVPacket*> audioPackets;
    bool readEnded = false;
    // Set once the decoder has been sent the empty packet that makes it give out what it still
    // holds.
    bool videoFlushed = false;
    bool audioFlushed = false;
    // True from the start, so a stream that is missing or refused counts as finished; openFile()
    // and performSeek() clear the marks for streams that opened.
    bool videoDone = true;
    bool audioDone = true;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();

    // Picture selection after a seek: the newest picture at or before the target.
    bool videoSeeking = false;
    SeekRequest videoSeek;
    AVFrame* candidate = av_frame_alloc();
    bool hasCandidate = false;
    double candidatePts = 0.0;
    bool audioSeeking = false;
    double audioSeekTarget = 0.0;

    // Pictures and sound blocks that came out of the decoders.
    std::uint64_t decodedVideo = 0;
    std::uint64_t decodedAudio = 0;
    double lastVideoPts = -1.0;
    double nextAudioPts = 0.0;
    // Latest end of any picture or sound decoded so far, kept over seeks; it becomes endTime_ when
    // both streams are done.
    double contentEnd = 0.0;
    // The value of generation_ whose seek the decoder last carried out. Pictures and sound are
    // queued only while the two agree.
    std::uint64_t generation = 0;
    bool thumbnailTaken = false;
    // A picture stream too large to play was left out.
    bool refusedPicture = false;
    bool loggedReadError = false;
    bool loggedDecodeError = false;

    void clearStash() {
        for (auto* p : videoPackets) av_packet_free(&p);
        for (auto* p : audioPackets) av_packet_free(&p);
        videoPackets.clear();
        audioPackets.clear();
    }

    ~Decoder() {
        clearStash();
        av_frame_free(&frame);
        av_frame_free(&candidate);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        // The format context goes before the I/O context it reads through. Closing it leaves
        // custom I/O alone, so the buffer, the context and the descriptor are released one by one
        // below.
        avformat_close_input(&format);
        // libavformat may have replaced the buffer since openStreams() allocated it, so the one to
        // free is whatever the context holds now.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        if (fd >= 0) ::close(fd);
        sws_freeContext(sws);
        swr_free(&swr);
    }

    // Reads one packet into the stash of its stream. False at the end of the file (or
    // on a read error, which counts as the end: a truncated file plays what it has).
    bool readPacket(const QString& name) {
        const int r = av_read_frame(format, packet);
        if (r < 0) {
            if (r != AVERROR_EOF && !loggedReadError) {
                loggedReadError = true;
                qCWarning(category()).noquote()
                    << QStringLiteral("[%1] read error, playing up to here: %2").arg(name, errorText(r));
            }
            readEnded = true;
            return false;
        }
        // The stash gets a reference of its own, since packet is reused for the next read. Packets
        // of streams that are not played are let go.
        if (packet->stream_index == videoIndex && video) {
            videoPackets.push_back(av_packet_clone(packet));
        } else if (packet->stream_index == audioIndex && audio) {
            audioPackets.push_back(av_packet_clone(packet));
        }
        av_packet_unref(packet);
        return true;
    }

    // Whether a first picture or a first block of sound of the opened streams decodes,
    // within as many reads as the player tries for its first picture.
    bool decodesSomething() {
        // Feeds both decoders straight from the file without the stash. Each is asked for output
        // before the next read, and the results of sending are ignored, because a packet that is
        // refused simply brings no picture or sound.
        AVCodecContext* contexts[] = {video, audio};
        for (int step = 0; step < maxPrerollSteps; ++step) {
            for (AVCodecContext* c : contexts)
                if (c && avcodec_receive_frame(c, frame) == 0) return true;
            if (readEnded) return false;
            const int r = av_read_frame(format, packet);
            if (r < 0) {
                // The end: what the decoders still hold comes out once they are drained.
                readEnded = true;
                for (AVCodecContext* c : contexts)
                    if (c) avcodec_send_packet(c, nullptr);
                continue;
            }
            if (packet->stream_index == videoIndex && video)
                avcodec_send_packet(video, packet);
            else if (packet->stream_index == audioIndex && audio)
                avcodec_send_packet(audio, packet);
            av_packet_unref(packet);
        }
        return false;
    }

    void noteDecodeError(const QString& name, int code) {
        if (loggedDecodeError) return;
        loggedDecodeError = true;
        qCWarning(category()).noquote()
            << QStringLiteral("[%1] damaged data skipped: %2").arg(name, errorText(code));
    }
};

int FfmpegMediaPlayer::decoderThreadsFor(int width, int height) {
    return static_cast<std::int64_t>(width) * height <= oneThreadPixels ? 1 : 2;
}

FfmpegMediaPlayer::FfmpegMediaPlayer(const QString& filePath, Scheduler& scheduler,
                                     AudioEngine* audioEngine, QObject* parent)
    : MediaPlayer(parent),
      filePath_(filePath),
      scheduler_(scheduler),
      audioEngine_(audioEngine),
      decoder_(std::make_unique<Decoder>()) {
    decoder_->name = QFileInfo(filePath_).fileName();
    // The libraries' own messages repeat what the one line of the player says.
    routeFfmpegMessages();
    anchorHost_ = scheduler_.now();
    thread_ = std::thread([this]() { run(); });
}

FfmpegMediaPlayer::~FfmpegMediaPlayer() {
    {
        // stop_ is set under the mutex, so the thread cannot miss the wake-up between its check
        // and its wait. The thread uses the Decoder without a lock, so that is freed only after
        // the join.
        std::lock_guard lock(mutex_);
        stop_ = true;
        hook_ = nullptr;
    }
    wake_.notify_all();
    settled_.notify_all();
    if (thread_.joinable()) thread_.join();
    decoder_.reset();
}

// ---------------------------------------------------------------- main-thread side

MediaItemStatus FfmpegMediaPlayer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

QString FfmpegMediaPlayer::failureReason() const {
    std::lock_guard lock(mutex_);
    return failureReason_;
}

double FfmpegMediaPlayer::duration() const {
    std::lock_guard lock(mutex_);
    return duration_;
}

bool FfmpegMediaPlayer::hasVideo() const {
    std::lock_guard lock(mutex_);
    return hasVideo_;
}

bool FfmpegMediaPlayer::hasAudio() const {
    std::lock_guard lock(mutex_);
    return hasAudio_;
}

std::optional<QSizeF> FfmpegMediaPlayer::displaySize() const {
    std::lock_guard lock(mutex_);
    return displaySize_;
}

FramePtr FfmpegMediaPlayer::thumbnail() const {
    std::lock_guard lock(mutex_);
    return thumbnail_;
}

void FfmpegMediaPlayer::play() {
    {
        std::lock_guard lock(mutex_);
        if (playing_) return;
        playing_ = true;
        // Time spent paused must not count, so the clock starts over from this moment with
        // anchorItem_ as it stood.
        anchorHost_ = scheduler_.now();
    }
    wake_.notify_all();
    reportPlaying(true);
}

void FfmpegMediaPlayer::pause() {
    {
        std::lock_guard lock(mutex_);
        if (!playing_) return;
        // Read while playing_ is still true, or the time run since the last anchor would be lost.
        anchorItem_ = itemTimeLocked();
        playing_ = false;
        if (output_) output_->clear();
        // What the device had but nobody heard yet plays (and reaches the hook) after play().
        while (!unheard_.empty()) {
            // Taken from the back and put at the front to keep the order: unheard a, b and queued
            // c, d become a, b, c, d.
            queuedAudioSeconds_ += unheard_.back().block->duration();
            audio_.push_front(std::move(unheard_.back()));
            unheard_.pop_back();
        }
    }
    wake_.notify_all();
    reportPlaying(false);
}

void FfmpegMediaPlayer::reportPlaying(bool playing) {
    // Skips repeats, so the posted end of a run and a pause() just before it do not announce the
    // same state twice. reportedPlaying_ is used without the mutex.
    if (playing == reportedPlaying_) return;
    reportedPlaying_ = playing;
    emit playingChanged(playing);
}

bool FfmpegMediaPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

double FfmpegMediaPlayer::itemTimeLocked() const { return itemTimeLocked(scheduler_.now()); }

double FfmpegMediaPlayer::itemTimeLocked(double at) const {
    if (status_ == MediaItemStatus::failed) return anchorItem_;
    // The time is the anchor plus what the clock has run since. With anchorItem_ 12.0, anchorHost_
    // 100.0 and at 101.5 the answer is 13.5; paused, it stays 12.0. Once the end is known, a
    // playing clock that runs past it is cut off at endTime_.
    double t = playing_ ? anchorItem_ + (at - anchorHost_) : anchorItem_;
    if (demuxEnded_ && t > endTime_) t = endTime_;
    return std::max(0.0, t);
}

MediaTime FfmpegMediaPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return MediaTime::fromSeconds(itemTimeLocked(), 1000000);
}

MediaTime FfmpegMediaPlayer::itemTimeAt(double at) const {
    std::lock_guard lock(mutex_);
    return MediaTime::fromSeconds(itemTimeLocked(at), 1000000);
}

void FfmpegMediaPlayer::holdShownPictureLocked() {
    // Leaves emptied entries behind in frames_, so the caller has to clear the queue afterwards,
    // as requestSeekLocked() does.
    const double t = itemTimeLocked();
    for (auto& queued : frames_) {
        if (queued.showAt > t + epsilon) break;
        current_ = std::move(queued);
    }
}

void FfmpegMediaPlayer::requestSeekLocked(const SeekRequest& request, bool keepOutput) {
    // Whoever shows the clip meanwhile (Program, the monitors, the files) keeps showing
    // the picture on show until one of the new position is decoded, never nothing.
    holdShownPictureLocked();
    // Marks everything decoded so far as outdated. A picture or block the thread is working on
    // right now finds the numbers unequal in commitVideo() or commitAudio() and is dropped.
    ++generation_;
    pendingSeek_ = request;
    // The clock moves to the target at once, before anything is decoded there, so currentTime()
    // answers the new position straight away. The picture on show had to be picked first, as that
    // needs the old time.
    anchorItem_ = std::max(0.0, request.target);
    anchorHost_ = scheduler_.now();
    frames_.clear();
    // The held picture is an old one: hasNewFrame() stays false until a picture of the new
    // position is due.
    currentCopied_ = true;
    audio_.clear();
    unheard_.clear();
    queuedAudioSeconds_ = 0.0;
    // Otherwise the time would still be cut off at the end found before.
    demuxEnded_ = false;
    if (output_ && !keepOutput) output_->clear();
}

void FfmpegMediaPlayer::seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) {
    {
        std::lock_guard lock(mutex_);
        requestSeekLocked(SeekRequest{time.seconds(), std::max(0.0, toleranceBefore.seconds()),
                                      std::max(0.0, toleranceAfter.seconds())});
    }
    wake_.notify_all();
}

void FfmpegMediaPlayer::setLooping(bool looping) {
    {
        std::lock_guard lock(mutex_);
        looping_ = looping;
    }
    wake_.notify_all();
}

bool FfmpegMediaPlayer::isLooping() const {
    std::lock_guard lock(mutex_);
    return looping_;
}

bool FfmpegMediaPlayer::hasNewFrame(MediaTime itemTime) const {
    const double t = itemTime.seconds();
    std::lock_guard lock(mutex_);
    if (!frames_.empty() && frames_.front().showAt <= t + epsilon) return true;
    return current_.frame && !currentCopied_;
}

FramePtr FfmpegMediaPlayer::copyFrame(MediaTime itemTime) {
    const double t = itemTime.seconds();
    bool popped = false;
    FramePtr result;
    {
        std::lock_guard lock(mutex_);
        // Passes over pictures that are already overtaken: with 1.00, 1.04 and 1.08 queued and a
        // time of 1.05, 1.04 is returned, 1.00 is gone and 1.08 stays.
        while (!frames_.empty() && frames_.front().showAt <= t + epsilon) {
            current_ = std::move(frames_.front());
            frames_.pop_front();
            popped = true;
        }
        currentCopied_ = true;
        result = current_.frame;
    }
    // Taking pictures made room, and the thread may be asleep for want of it.
    if (popped) wake_.notify_all();
    return result;
}

FramePtr FfmpegMediaPlayer::peekFrame(MediaTime itemTime) const {
    const double t = itemTime.seconds();
    std::lock_guard lock(mutex_);
    // Makes the same choice as copyFrame(), but the queue and the copied mark stay as they are, so
    // peeking does not use up a picture.
    FramePtr result = current_.frame;
    for (const auto& queued : frames_) {
        if (queued.showAt > t + epsilon) break;
        result = queued.frame;
    }
    return result;
}

void FfmpegMediaPlayer::applyOutputGainLocked() {
    // Only the device gets the muted or limited gain; blocks for the hook are passed on unscaled.
    // volume() keeps what was set: after setVolume(1.5) the gain is 1.0 and volume() still answers
    // 1.5.
    if (output_) output_->setGain(muted_ ? 0.0f : std::clamp(volume_, 0.0f, 1.0f));
}

void FfmpegMediaPlayer::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
    applyOutputGainLocked();
}

float FfmpegMediaPlayer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void FfmpegMediaPlayer::setMuted(bool muted) {
    std::lock_guard lock(mutex_);
    muted_ = muted;
    applyOutputGainLocked();
}

bool FfmpegMediaPlayer::isMuted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

void FfmpegMediaPlayer::setAudioOutputDevice(const QString& uid) {
    std::shared_ptr<AudioOutputSource> source;
    bool makeSource = false;
    {
        std::lock_guard lock(mutex_);
        if (uid == outputUid_ && output_) return;
        outputUid_ = uid;
        // Before the player is ready only the uid is kept; the task that run() posts makes the
        // output from it later.
        makeSource = audioEngine_ && status_ == MediaItemStatus::ready && hasAudio_;
    }
    if (makeSource) source = audioEngine_->addSource(uid);
    std::shared_ptr<AudioOutputSource> old;
    {
        std::lock_guard lock(mutex_);
        if (!makeSource) return;
        // old outlives the lock, so this hold on the previous output is given up after the mutex
        // is free.
        old = std::move(output_);
        output_ = std::move(source);
        applyOutputGainLocked();
    }
}

QString FfmpegMediaPlayer::audioOutputDevice() const {
    std::lock_guard lock(mutex_);
    return outputUid_;
}

void FfmpegMediaPlayer::setAudioHook(AudioHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

bool FfmpegMediaPlayer::settle(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    // Each call draws a number, and run() copies the newest one to settleDone_ whenever step()
    // finds nothing to do. A number above settleDone_ therefore means the thread has not come to
    // rest since the call. False means the time ran out; a stopping player answers true.
    const std::uint64_t request = ++settleRequest_;
    wake_.notify_all();
    return settled_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&]() { return settleDone_ >= request || stop_; });
}

int FfmpegMediaPlayer::heldFrameCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(frames_.size()) + (current_.frame ? 1 : 0);
}

std::size_t FfmpegMediaPlayer::heldFrameBytes() const {
    std::lock_guard lock(mutex_);
    return heldFrameBytesLocked();
}

std::size_t FfmpegMediaPlayer::heldFrameBytesLocked() const {
    auto bytesOf = [](const FramePtr& f) {
        return f ? static_cast<std::size_t>(f->stride()) * static_cast<std::size_t>(f->height()) : 0;
    };
    std::size_t bytes = bytesOf(current_.frame);
    for (const auto& q : frames_) bytes += bytesOf(q.frame);
    return bytes;
}

bool FfmpegMediaPlayer::roomForPictureLocked() const {
    const int held = static_cast<int>(frames_.size()) + (current_.frame ? 1 : 0);
    // Comes before the byte budget, so pictures too large for the budget still play.
    if (held < pausedHeldFrames) return true;
    // Standing still, the picture on show and the next are all it needs.
    if (!playing_ || held >= maxHeldFrames) return false;
    // The next picture is about the size of the newest one.
    const FramePtr& newest = frames_.empty() ? current_.frame : frames_.back().frame;
    const std::size_t next =
        newest ? static_cast<std::size_t>(newest->stride()) * static_cast<std::size_t>(newest->height()) : 0;
    return heldFrameBytesLocked() + next <= maxHeldBytes;
}

std::uint64_t FfmpegMediaPlayer::convertedFrameCount() const {
    std::lock_guard lock(mutex_);
    return convertedFrames_;
}

void FfmpegMediaPlayer::postToMain(std::function<void(FfmpegMediaPlayer&)> fn) {
    // The guard is checked when the task runs, so a task that outlives the player does nothing.
    QPointer<FfmpegMediaPlayer> self(this);
    scheduler_.post([self, fn = std::move(fn)]() {
        if (self) fn(*self);
    });
}

// ---------------------------------------------------------------- player thread

void FfmpegMediaPlayer::run() {
    setCurrentThreadName("kalmo.mediaPlayer");
    LiveThreadPriority::raise();
    bool opened = openFile();
    if (opened) {
        Decoder& d = *decoder_;
        const auto stopping = [this] {
            std::lock_guard lock(mutex_);
            return stop_;
        };
        // The picture at time zero, before any seek the owner asked for meanwhile.
        for (int i = 0; i < maxPrerollSteps && d.video && !d.thumbnailTaken && !d.videoDone && !stopping(); ++i)
            decodeVideo();
        // A file counts as media only once something in it decoded: a first picture, or
        // else a first block of sound.
        for (int i = 0; i < maxPrerollSteps && d.decodedVideo == 0 && d.decodedAudio == 0 && d.audio &&
                        !d.audioDone && !stopping();
             ++i)
            if (!decodeAudio()) break;
        // A stop can also leave both counts at 0, and that is not reported as a broken file.
        if (d.decodedVideo == 0 && d.decodedAudio == 0 && !stopping()) {
            failWith(QStringLiteral("[%1] has no picture or sound that can be decoded").arg(d.name),
                     MediaFileCheck::notMediaReason());
            opened = false;
        }
    }
    {
        std::lock_guard lock(mutex_);
        status_ = opened ? MediaItemStatus::ready : MediaItemStatus::failed;
    }
    postToMain([](FfmpegMediaPlayer& self) {
        std::shared_ptr<AudioOutputSource> source;
        QString uid;
        bool wantOutput;
        MediaItemStatus status;
        {
            std::lock_guard lock(self.mutex_);
            status = self.status_;
            // The output is made here, on the main thread, because the final status and hasAudio_
            // were unknown when the uid was set. One made meanwhile by setAudioOutputDevice() is
            // kept.
            wantOutput = self.audioEngine_ && status == MediaItemStatus::ready && self.hasAudio_ &&
                         !self.output_;
            uid = self.outputUid_;
        }
        if (wantOutput) {
            source = self.audioEngine_->addSource(uid);
            std::lock_guard lock(self.mutex_);
            self.output_ = std::move(source);
            self.applyOutputGainLocked();
        }
        emit self.statusChanged(status);
    });

    std::unique_lock lock(mutex_);
    while (!stop_) {
        // step() wants the lock held and hands it back held. True means look again at once; false
        // means all that can be done now is done, which is what settle() waits for.
        if (opened && step(lock)) continue;
        settleDone_ = settleRequest_;
        settled_.notify_all();
        if (stop_) break;
        // While playing, the clock makes sound and pictures due without any notification, so the
        // thread looks again every 4 ms. Standing still, it sleeps until it is notified.
        if (playing_ && opened)
            wake_.wait_for(lock, std::chrono::milliseconds(4));
        else
            wake_.wait(lock);
    }
}

void FfmpegMediaPlayer::failWith(const QString& logLine, const QString& reason) {
    if (!logLine.isEmpty()) qCWarning(category()).noquote() << logLine;
    // status_ is left alone: run() sets it to failed afterwards, so the reason is in place before
    // that status can be seen.
    std::lock_guard lock(mutex_);
    failureReason_ = reason;
}

// Opens the container and the best video and audio stream into d. An empty answer means success,
// with at least one decoder open; after a failure, what was opened stays in d until its destructor
// releases it. With log false it writes no line of its own, which is how probe() calls it.
QString FfmpegMediaPlayer::openStreams(Decoder& d, const QString& path, bool log) {
    const QString& name = d.name;
    const auto fail = [&](const QString& line) {
        if (log && !line.isEmpty()) qCWarning(category()).noquote() << line;
        return MediaFileCheck::notMediaReason();
    };
    // Read through the checked descriptor only: no protocol is chosen by the name, and
    // nothing the file refers to is fetched from anywhere.
    constexpr int ioBufferSize = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(ioBufferSize));
    if (buffer) d.io = avio_alloc_context(buffer, ioBufferSize, 0, &d.fd, readFile, nullptr, seekFile);
    if (!d.io) av_free(buffer);
    d.format = d.io ? avformat_alloc_context() : nullptr;
    if (!d.format) return fail(QStringLiteral("[%1] cannot open: out of memory").arg(name));
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.format->io_open = refuseNestedOpen;
    // The name still helps to tell the container by its extension.
    int r = avformat_open_input(&d.format, path.toUtf8().constData(), nullptr, nullptr);
    // On failure avformat_open_input() has freed the context and set d.format to null, which the
    // later close accepts.
    if (r < 0) return fail(QStringLiteral("[%1] cannot open: %2").arg(name, errorText(r)));
    r = avformat_find_stream_info(d.format, nullptr);
    if (r < 0) return fail(QStringLiteral("[%1] unreadable: %2").arg(name, errorText(r)));
    if (d.format->start_time != AV_NOPTS_VALUE)
        d.startTime = static_cast<double>(d.format->start_time) / AV_TIME_BASE;

    // Either fills both references or leaves the index negative and the context null, so later
    // code can test d.video and d.audio alone. A stream that fails here does not stop the other
    // one from playing.
    auto openDecoder = [&](AVMediaType type, int& index, AVCodecContext*& context) {
        index = av_find_best_stream(d.format, type, -1, -1, nullptr, 0);
        if (index < 0) return;
        AVStream* stream = d.format->streams[index];
        if (isTextArt(stream->codecpar->codec_id)) {
            index = -1;
            return;
        }
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            if (log)
                qCWarning(category()).noquote()
                    << QStringLiteral("[%1] no decoder for %2 %3")
                           .arg(name, QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id)),
                                type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("video") : QStringLiteral("audio"));
            index = -1;
            return;
        }
        context = avcodec_alloc_context3(codec);
        if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0) {
            avcodec_free_context(&context);
            index = -1;
            return;
        }
        context->pkt_timebase = stream->time_base;
        if (type == AVMEDIA_TYPE_VIDEO) {
            const int w = stream->codecpar->width;
            const int h = stream->codecpar->height;
            // A size the container does not tell (0) is left to the decoder's limit.
            if (w > 0 && h > 0 && !pictureSizeAllowed(w, h)) {
                d.refusedPicture = true;
                if (log)
                    qCWarning(category()).noquote()
                        << QStringLiteral("[%1] pictures of %2 x %3 are larger than any played "
                                          "(%4 pixels a side, %4 x %5 in all); its video is not played")
                               .arg(name)
                               .arg(w)
                               .arg(h)
                               .arg(FfmpegMediaPlayer::maxPictureExtent)
                               .arg(FfmpegMediaPlayer::maxPicturePixels / FfmpegMediaPlayer::maxPictureExtent);
                avcodec_free_context(&context);
                index = -1;
                return;
            }
            // The decoder itself refuses larger pictures before it allocates them, also
            // when the size changes inside the stream.
            context->max_pixels = FfmpegMediaPlayer::maxPicturePixels;
            // The thread settings take effect only when they are made before avcodec_open2().
            context->thread_count = FfmpegMediaPlayer::decoderThreadsFor(w, h);
            context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        } else {
            context->thread_count = 1;
        }
        const int e = avcodec_open2(context, codec, nullptr);
        if (e < 0) {
            if (log)
                qCWarning(category()).noquote()
                    << QStringLiteral("[%1] decoder failed to open: %2").arg(name, errorText(e));
            avcodec_free_context(&context);
            index = -1;
        }
    };
    openDecoder(AVMEDIA_TYPE_VIDEO, d.videoIndex, d.video);
    openDecoder(AVMEDIA_TYPE_AUDIO, d.audioIndex, d.audio);
    // A refused picture size has said why in its own line already.
    if (!d.video && !d.audio)
        return fail(d.refusedPicture ? QString()
                                      : QStringLiteral("[%1] has no picture or sound that can be decoded").arg(name));
    return {};
}

QString FfmpegMediaPlayer::probe(int fd, const QString& path) {
    routeFfmpegMessages();
    Decoder d;
    d.name = QFileInfo(path).fileName();
    // The decoder reads (and closes) a descriptor of its own, from the start of the file.
    d.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // A duplicate shares its file position with the original, so this seek and the reads after it
    // move the position of the caller's fd as well. A file that cannot seek is refused.
    if (d.fd < 0 || ::lseek(d.fd, 0, SEEK_SET) != 0) return MediaFileCheck::notMediaReason();
    const QString reason = openStreams(d, path, false);
    if (!reason.isEmpty()) return reason;
    // Opening alone proves little, as a container can parse while nothing in it decodes.
    return d.decodesSomething() ? QString() : MediaFileCheck::notMediaReason();
}

bool FfmpegMediaPlayer::openFile() {
    Decoder& d = *decoder_;
    const QString name = d.name;
    MediaFileCheck::Opened file = MediaFileCheck::open(filePath_);
    if (file.fd < 0) {
        failWith(QStringLiteral("[%1] not opened: %2").arg(name, file.refusal), file.refusal);
        return false;
    }
    // From here the Decoder owns the descriptor and closes it, also when opening fails below.
    d.fd = file.fd;
    const QString refusal = openStreams(d, filePath_, true);
    if (!refusal.isEmpty()) {
        failWith(QString(), refusal);
        return false;
    }

    std::optional<QSizeF> size;
    if (d.video) {
        AVStream* stream = d.format->streams[d.videoIndex];
        d.videoTimeBase = stream->time_base;
        const AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        // 30000/1001 pictures a second give 1001/30000, about 0.0334 s. A rate of 0 keeps the
        // default.
        if (rate.num > 0 && rate.den > 0) d.frameDuration = av_q2d(av_inv_q(rate));
        double w = stream->codecpar->width;
        double h = stream->codecpar->height;
        if (const uint8_t* matrix =
                av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
            if (std::isfinite(angle)) {
                // Only the number of quarter turns matters: -90 gives 1 and swaps 1920 x 1080 to
                // 1080 x 1920, while 180 gives 2 and leaves the size alone.
                const long quarter = std::lround(std::fabs(angle) / 90.0);
                if (quarter % 2 == 1) std::swap(w, h);
            }
        }
        if (w > 0 && h > 0) size = QSizeF(w, h);
        d.videoDone = false;
        d.videoSeeking = true;  // the first picture shows at time zero
        d.videoSeek = SeekRequest{};
    } else if (!d.refusedPicture) {
        qCInfo(category()).noquote()
            << QStringLiteral("[%1] has no video track; it shows no picture").arg(name);
    }
    if (d.audio) {
        d.audioTimeBase = d.format->streams[d.audioIndex]->time_base;
        d.audioDone = false;
    } else {
        qCInfo(category()).noquote()
            << QStringLiteral("[%1] has no audio track; it plays silence").arg(name);
    }

    // Stays 0 when the container does not tell; step() fills in the end it finds once everything
    // is decoded.
    double duration = 0.0;
    if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        duration = static_cast<double>(d.format->duration) / AV_TIME_BASE;

    std::lock_guard lock(mutex_);
    duration_ = duration;
    hasVideo_ = d.video != nullptr;
    hasAudio_ = d.audio != nullptr;
    displaySize_ = size;
    return true;
}

// One round of the thread's work, tried in a fixed order: a waiting seek, pictures to drop, sound
// that is due, the end of the clip, then more decoding. Due sound returns before the decoding is
// reached, so a slow picture does not hold up sound that is ready to go out.
bool FfmpegMediaPlayer::step(std::unique_lock<std::mutex>& lock) {
    if (pendingSeek_) {
        const SeekRequest request = *pendingSeek_;
        pendingSeek_.reset();
        // Noted before the lock is given up. If another seek arrives during performSeek(),
        // generation_ moves on while the decoder keeps this older number, and the next round does
        // the new seek.
        const std::uint64_t generation = generation_;
        lock.unlock();
        performSeek(request);
        decoder_->generation = generation;
        lock.lock();
        return true;
    }
    if (status_ != MediaItemStatus::ready) return false;

    const double t = itemTimeLocked();
    // Pictures overtaken by a newer one due before a late composition's moment are never
    // shown: let them go, so the read-ahead moves on even when nobody copies pictures.
    while (frames_.size() >= 2 && frames_[1].showAt <= t - shownLookBack + epsilon) frames_.pop_front();
    // The picture on show that left the read-ahead (held over a seek, or copied last)
    // goes once a newer one is due for every composition still to come: it would never
    // be shown again (a paused clock stands at t for all of them).
    if (current_.frame && !frames_.empty() &&
        frames_.front().showAt <= (playing_ ? t - shownLookBack : t) + epsilon)
        current_ = QueuedFrame{};

    // The device gets each block audioOutputLead early, so that it plays on time; the
    // hook gets it only when the clock reaches it, stamped with that moment, because
    // what the hook feeds (recordings, the stream, the network outputs) pairs the sound
    // with the picture on show at that moment.
    const double audioDue = t + audioOutputLead + epsilon;
    const bool dueForDevice = !audio_.empty() && audio_.front().pts <= audioDue;
    const bool dueForHook = !unheard_.empty() && unheard_.front().pts <= t + epsilon;
    if (playing_ && (dueForDevice || dueForHook)) {
        std::vector<AudioBufferPtr> toDevice;
        while (!audio_.empty() && audio_.front().pts <= audioDue) {
            // The read-ahead counts only what the device has not been given, so more sound is
            // decoded as blocks leave.
            queuedAudioSeconds_ -= audio_.front().block->duration();
            toDevice.push_back(audio_.front().block);
            unheard_.push_back(std::move(audio_.front()));
            audio_.pop_front();
        }
        // Here pts is reused for clock time: with anchorItem_ 12.0 and anchorHost_ 100.0, a block
        // at 12.5 is stamped 100.5.
        std::vector<QueuedAudio> heard;
        while (!unheard_.empty() && unheard_.front().pts <= t + epsilon) {
            // The moment on the scheduler's clock at which this block starts to be heard.
            heard.push_back({std::move(unheard_.front().block), anchorHost_ + (unheard_.front().pts - anchorItem_)});
            unheard_.pop_front();
        }
        // Copied so that both can be called without the mutex: a slow device or hook does not
        // block the getters, and a hook that calls the player does not deadlock.
        AudioHook hook = hook_;
        auto output = output_;
        lock.unlock();
        if (output)
            for (const auto& block : toDevice) output->push(block);
        if (hook)
            for (const auto& h : heard)
                if (auto stamped = stampedCopy(*h.block, h.pts)) hook(stamped);
        lock.lock();
        // Looked at after relocking, since a seek meanwhile clears demuxEnded_. It holds once the
        // last block of the file has gone out, and again in rounds that only feed the hook, so
        // playOut() can be called more than once.
        if (output && demuxEnded_ && audio_.empty()) output->playOut();
        return true;
    }

    // The end is taken from the clock and not from the decoders, which finish earlier by the
    // length of the read-ahead.
    if (playing_ && demuxEnded_ && audio_.empty() && t >= endTime_ - epsilon) {
        if (looping_) {
            // The tail already sent to the device plays out into the new pass.
            requestSeekLocked(SeekRequest{}, true);
            return true;
        }
        // With playing_ false the time is anchorItem_ alone, which still holds the start of the
        // run.
        anchorItem_ = endTime_;
        playing_ = false;
        const std::uint64_t generation = generation_;
        postToMain([generation](FfmpegMediaPlayer& self) {
            bool fresh;
            bool playing;
            {
                std::lock_guard lock(self.mutex_);
                playing = self.playing_;
                // A seek or a new play since then means this run did not end here.
                fresh = self.generation_ == generation && !playing;
            }
            // Reports the state of this moment, as play() may have been called since the task was
            // posted.
            self.reportPlaying(playing);
            if (fresh) emit self.didPlayToEnd();
        });
        return true;
    }

    const Decoder& d = *decoder_;
    // Decided under the lock and carried out without it, as decoding is slow. Each call decodes at
    // most one picture or block, so a seek or a stop is noticed soon.
    const bool wantVideo = d.video && !d.videoDone && roomForPictureLocked();
    const bool wantAudio = d.audio && !d.audioDone && queuedAudioSeconds_ < audioReadAhead;
    bool progressed = false;
    if (wantVideo || wantAudio) {
        lock.unlock();
        if (wantVideo) progressed = decodeVideo() || progressed;
        if (wantAudio) progressed = decodeAudio() || progressed;
        lock.lock();
    }
    const bool ended = (!d.video || d.videoDone) && (!d.audio || d.audioDone);
    // Counts only if the streams ended for the newest seek: after a seek made during decoding, the
    // done marks still belong to the old position.
    if (ended && d.generation == generation_ && !pendingSeek_ && !demuxEnded_) {
        demuxEnded_ = true;
        endTime_ = d.contentEnd;
        if (duration_ <= 0.0) duration_ = endTime_;
        progressed = true;
    }
    return progressed;
}

void FfmpegMediaPlayer::performSeek(const SeekRequest& request) {
    Decoder& d = *decoder_;
    // A target of 10 s in a file that starts at 1.4 becomes 11,400,000. With ts as the upper bound
    // the reader lands at or before the target, and decodeVideo() and commitAudio() pass over what
    // lies before it.
    const auto ts = static_cast<std::int64_t>((request.target + d.startTime) * AV_TIME_BASE);
    const int r = avformat_seek_file(d.format, -1, INT64_MIN, ts, ts, 0);
    if (r < 0) {
        // Not seekable there: start from the beginning and decode up to the target.
        av_seek_frame(d.format, -1, 0, AVSEEK_FLAG_BACKWARD);
    }
    // Empties the decoders of the old position and also takes them out of the drained state they
    // enter at the end of the file, without which a looping clip would decode nothing on its
    // second pass.
    if (d.video) avcodec_flush_buffers(d.video);
    if (d.audio) avcodec_flush_buffers(d.audio);
    d.clearStash();
    d.readEnded = false;
    d.videoFlushed = false;
    d.audioFlushed = false;
    d.videoDone = d.video == nullptr;
    d.audioDone = d.audio == nullptr;
    d.videoSeeking = d.video != nullptr;
    d.videoSeek = request;
    av_frame_unref(d.candidate);
    d.hasCandidate = false;
    d.audioSeeking = d.audio != nullptr;
    d.audioSeekTarget = request.target;
    d.nextAudioPts = request.target;
    d.lastVideoPts = -1.0;
}

bool FfmpegMediaPlayer::decodeVideo() {
    Decoder& d = *decoder_;
    const QString& name = d.name;
    // Asks the decoder for a picture and feeds it a packet, from the stash or the file, each time
    // it wants more. It returns after one picture, or after 64 rounds so that one stream cannot
    // keep the thread to itself. False means that reading has to wait until decodeAudio() has used
    // up stashed packets.
    for (int guard = 0; guard < 64; ++guard) {
        const int r = avcodec_receive_frame(d.video, d.frame);
        if (r == 0) {
            ++d.decodedVideo;
            // Pictures without timestamps are spaced by frameDuration from the one before: after
            // 0.40 at 25 a second comes 0.44.
            double pts;
            if (d.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                pts = seconds(d.frame->best_effort_timestamp, d.videoTimeBase) - d.startTime;
            else
                pts = d.lastVideoPts < 0 ? 0.0 : d.lastVideoPts + d.frameDuration;
            d.lastVideoPts = pts;
            double frameDuration = d.frameDuration;
            if (d.frame->pkt_duration > 0)
                frameDuration = seconds(d.frame->pkt_duration, d.videoTimeBase);
            d.contentEnd = std::max(d.contentEnd, pts + frameDuration);

            if (d.videoSeeking) {
                const SeekRequest& s = d.videoSeek;
                // For a target of 9.98 with no tolerance, 9.96 becomes the candidate and 10.00
                // ends the search: 9.96 is queued to show at 9.98 and 10.00 at its own time. With
                // a tolerance of 0.05, 9.96 is near enough and is queued at once.
                if (pts <= s.target + epsilon) {
                    if (pts >= s.target - s.toleranceBefore - epsilon) {
                        commitVideo(d.frame, pts, s.target);
                        d.videoSeeking = false;
                    } else {
                        // av_frame_move_ref() overwrites its target, so the older candidate is
                        // released first. No pixels are copied.
                        av_frame_unref(d.candidate);
                        av_frame_move_ref(d.candidate, d.frame);
                        d.hasCandidate = true;
                        d.candidatePts = pts;
                    }
                } else {
                    if (d.hasCandidate) {
                        commitVideo(d.candidate, d.candidatePts, s.target);
                        av_frame_unref(d.candidate);
                        d.hasCandidate = false;
                        commitVideo(d.frame, pts, pts);
                    } else {
                        // The target lies before the first picture: show that one.
                        commitVideo(d.frame, pts, s.target);
                    }
                    d.videoSeeking = false;
                }
            } else {
                commitVideo(d.frame, pts, pts);
            }
            av_frame_unref(d.frame);
            return true;
        }
        if (r == AVERROR_EOF) {
            // The target lies beyond the last picture, so that last one is shown.
            if (d.videoSeeking && d.hasCandidate) {
                commitVideo(d.candidate, d.candidatePts, d.videoSeek.target);
                av_frame_unref(d.candidate);
                d.hasCandidate = false;
            }
            d.videoSeeking = false;
            d.videoDone = true;
            return true;
        }
        if (r != AVERROR(EAGAIN)) {
            d.noteDecodeError(name, r);
            d.videoDone = true;
            return true;
        }
        if (!d.videoPackets.empty()) {
            AVPacket* p = d.videoPackets.front();
            d.videoPackets.pop_front();
            // The decoder has just asked for input, so it has room for the packet. A packet it
            // cannot use is logged the first time and skipped, and the next one is tried.
            const int s = avcodec_send_packet(d.video, p);
            av_packet_free(&p);
            if (s < 0 && s != AVERROR(EAGAIN)) d.noteDecodeError(name, s);
            continue;
        }
        if (d.readEnded) {
            if (d.videoFlushed) {
                d.videoDone = true;
                return true;
            }
            avcodec_send_packet(d.video, nullptr);
            d.videoFlushed = true;
            continue;
        }
        if (d.audioPackets.size() >= maxStashedPackets) return false;
        d.readPacket(name);
    }
    return true;
}

bool FfmpegMediaPlayer::decodeAudio() {
    Decoder& d = *decoder_;
    const QString& name = d.name;
    for (int guard = 0; guard < 64; ++guard) {
        const int r = avcodec_receive_frame(d.audio, d.frame);
        if (r == 0) {
            ++d.decodedAudio;
            // Sound without a timestamp follows the end of the block before, or starts at the seek
            // target; a timestamp in the stream takes precedence.
            double pts = d.nextAudioPts;
            if (d.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                pts = seconds(d.frame->best_effort_timestamp, d.audioTimeBase) - d.startTime;
            commitAudio(d.frame, pts);
            av_frame_unref(d.frame);
            return true;
        }
        if (r == AVERROR_EOF) {
            d.audioDone = true;
            return true;
        }
        if (r != AVERROR(EAGAIN)) {
            d.noteDecodeError(name, r);
            d.audioDone = true;
            return true;
        }
        if (!d.audioPackets.empty()) {
            AVPacket* p = d.audioPackets.front();
            d.audioPackets.pop_front();
            const int s = avcodec_send_packet(d.audio, p);
            av_packet_free(&p);
            if (s < 0 && s != AVERROR(EAGAIN)) d.noteDecodeError(name, s);
            continue;
        }
        if (d.readEnded) {
            if (d.audioFlushed) {
                d.audioDone = true;
                return true;
            }
            avcodec_send_packet(d.audio, nullptr);
            d.audioFlushed = true;
            continue;
        }
        // A full picture stash ends the attempt; reading goes on once decodeVideo() has used some
        // of it.
        if (d.videoPackets.size() >= maxStashedPackets) return false;
        d.readPacket(name);
    }
    return true;
}

void FfmpegMediaPlayer::commitVideo(AVFrame* frame, double pts, double showAt) {
    Decoder& d = *decoder_;
    const int w = frame->width;
    const int h = frame->height;
    // Checked for each picture, because the size can change inside a stream.
    if (!pictureSizeAllowed(w, h)) return;
    if (!d.pool || d.pool->width() != w || d.pool->height() != h) {
        // Idle pictures kept for reuse are bounded like the read-ahead.
        const std::size_t bytes = static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h);
        // A picture of 1920 x 1080 makes 8,294,400 bytes. The number that fits the budget is held
        // between 2 and maxHeldFrames, so small pictures do not swell the pool and huge ones still
        // get a few.
        const std::size_t fit = std::clamp<std::size_t>(maxHeldBytes / bytes, 2, maxHeldFrames);
        d.pool = std::make_unique<FramePool>(PixelFormat::BGRA, w, h, fit + 2);
    }
    FramePtr out = d.pool->acquire();
    if (!out) return;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Width and height stay the same, so only the pixel format changes. The context is reused
    // until the size or format differs.
    d.sws = sws_getCachedContext(d.sws, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
    if (!d.sws) return;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool isRgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
    d.sourceHasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    if (!isRgb) {
        int space = frame->colorspace;
        // An untagged picture is taken as BT.709 from 720 lines up and as BT.601 below, so 1080
        // lines use the first and 480 the second.
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB)
            space = h >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        // The 1 asks for full-range output. The last three values leave brightness, contrast and
        // saturation as they are, since 1 << 16 is 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(d.sws, sws_getCoefficients(space), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out->stride(), 0, 0, 0};
    sws_scale(d.sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    // Has to run before the picture is shared below, since other threads can read it from then on.
    if (d.sourceHasAlpha) premultiply(*out);

    FramePtr thumbnail;
    if (!d.thumbnailTaken) {
        d.thumbnailTaken = true;
        // The picture itself, not a copy: a held picture never goes back to the pool,
        // and a player standing at the start shows this very one.
        thumbnail = out;
    }
    std::lock_guard lock(mutex_);
    // Stored before the check below, so a seek made during opening does not cost the file its
    // thumbnail.
    if (thumbnail) thumbnail_ = thumbnail;
    // A seek since this picture was begun makes it outdated. The check and the queueing share one
    // lock, so no seek can slip in between.
    if (d.generation != generation_ || pendingSeek_) return;
    ++convertedFrames_;
    frames_.push_back(QueuedFrame{std::move(out), pts, showAt});
}

void FfmpegMediaPlayer::commitAudio(AVFrame* frame, double pts) {
    Decoder& d = *decoder_;
    const int channels = frame->ch_layout.nb_channels;
    const int rate = frame->sample_rate;
    int frames = frame->nb_samples;
    if (channels < 1 || channels > AudioBuffer::maxChannels || rate <= 0 || frames <= 0) return;
    // Advanced even for blocks dropped below, so a following block without a timestamp still lands
    // at the right time.
    d.nextAudioPts = pts + static_cast<double>(frames) / rate;
    d.contentEnd = std::max(d.contentEnd, d.nextAudioPts);

    int skip = 0;
    // A block from 9.99 with 1024 samples at 48000 reaches past a target of 10.0: 0.01 x 48000 =
    // 480 samples are skipped, 544 remain and pts becomes 10.0. The clamp leaves at least one
    // sample.
    if (d.audioSeeking) {
        if (d.nextAudioPts <= d.audioSeekTarget + epsilon) return;  // wholly before the target
        if (pts < d.audioSeekTarget)
            skip = std::clamp(static_cast<int>(std::lround((d.audioSeekTarget - pts) * rate)), 0,
                              frames - 1);
        d.audioSeeking = false;
    }

    auto block = AudioBuffer::make(rate, channels, frames);
    if (!block) return;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    // Planar float is what the blocks hold, so the planes are copied as they are. extended_data
    // also reaches channels beyond the eighth, for which data has no room.
    if (format == AV_SAMPLE_FMT_FLTP) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(block->channel(c), frame->extended_data[c],
                        sizeof(float) * static_cast<std::size_t>(frames));
    } else {
        // Rate and channels are equal on both sides, so only the sample format is converted. A
        // stream can change any of the three on the way, which calls for a new converter.
        if (!d.swr || d.swrFormat != format || d.swrRate != rate || d.swrChannels != channels) {
            swr_free(&d.swr);
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, channels);
            swr_alloc_set_opts2(&d.swr, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout, format, rate, 0,
                                nullptr);
            av_channel_layout_uninit(&layout);
            if (!d.swr || swr_init(d.swr) < 0) {
                swr_free(&d.swr);
                return;
            }
            d.swrFormat = format;
            d.swrRate = rate;
            d.swrChannels = channels;
        }
        std::vector<uint8_t*> planes(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c)
            planes[static_cast<std::size_t>(c)] = reinterpret_cast<uint8_t*>(block->channel(c));
        const int got = swr_convert(d.swr, planes.data(), frames,
                                    const_cast<const uint8_t**>(frame->extended_data), frames);
        if (got <= 0) return;
        // Fewer samples than asked for leave an unused rest in the block, which the slice below
        // cuts off.
        frames = got;
    }
    if (skip > 0 || frames != block->frameCount()) {
        auto trimmed = block->slice(skip, frames - skip);
        if (!trimmed) return;
        block = std::move(trimmed);
        pts += static_cast<double>(skip) / rate;
    }

    std::lock_guard lock(mutex_);
    if (d.generation != generation_ || pendingSeek_) return;
    // Has to match what step() takes off and pause() puts back, or the read-ahead would drift.
    queuedAudioSeconds_ += block->duration();
    audio_.push_back(QueuedAudio{std::move(block), pts});
}

} // namespace kalmo
