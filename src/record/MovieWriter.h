#pragma once

#include "audio/AudioConverter.h"
#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/MediaTime.h"
#include "record/EncoderThreadPlan.h"
#include "record/RecordingFormat.h"
#include "record/StreamBacklog.h"
#include "render/EncoderInputConverter.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVAudioFifo;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace kalmo {

class RecordingJournal;
class ReservedFileOutput;

// The sound track of a movie: sample rate and channel count.
struct MovieAudioFormat {
    double sampleRate = 48000;
    int channelCount = 2;
    bool operator==(const MovieAudioFormat&) const = default;
};

// What one movie file holds: the format's codec and container, the picture size and
// frame period, the bit rate (H.264 and H.265 only) and, optionally, a sound track.
struct MovieSpec {
    RecordingFormat format = RecordingFormat::proRes422;
    std::int64_t videoBitRate = 0;
    int width = 0;
    int height = 0;
    MediaTime frameDuration{1, 25};
    std::optional<MovieAudioFormat> audio;
    // Choices of a live stream; empty or zero keeps the format's own: the H.264
    // profile, the most frames between key frames, the AAC bit rate, and the time base
    // of the picture times when it is not the frame period (a stream whose frame rate
    // may change stamps its pictures in finer ticks).
    QString h264Profile;
    int keyFrameInterval = 0;
    std::int64_t audioBitRate = 0;
    std::optional<MediaTime> timeBase;
    // The most time between key frames, in seconds, whatever the frame rate of the
    // moment (a stream's rate may change while it runs); 0 leaves it to
    // keyFrameInterval.
    double keyFrameSeconds = 0;
    // The file and its marker are made at the open rather than with the first picture:
    // a part opened ahead of its roll, whose first picture comes while the part before
    // it is finished, when making a file waits for the disk behind that finish.
    bool fileAtOpen = false;
};

// Where a stream is published and how long its network operations may wait. The
// operations end early once `cancel` is set (from any thread).
struct StreamTarget {
    QString url;
    // The application and stream names sent to the server.
    QString application;
    QString streamName;
    double connectTimeout = 15;
    double writeTimeout = 5;
    const std::atomic<bool>* cancel = nullptr;
    // Told (on the writer's thread) the time of every picture the server was sent, for
    // measuring the delay from Program to the network.
    std::function<void(std::int64_t pts)> pictureSent;
};

// One movie file on FFmpeg. ProRes (prores_aw, 10-bit 4:2:2, or 4:4:4 with alpha for
// 4444) goes into a QuickTime movie with 32-bit float sound; H.264 (libx264, High) and
// H.265 (libx265, Main, tagged hvc1) into MPEG-4 with 192 kbit/s AAC. Pictures are
// converted with BT.709 colours and scaled to the track when their size differs. The
// encoder and the conversion take the threads EncoderThreadPlan gives them.
// While recording, the file is written in fragments of about a second, each readable
// once written, so a crash, kill or power cut leaves a playable file that ends a
// moment before it (and a journal, when given, lets the next start finish it);
// finish() turns it into a standard movie in place (InPlaceMovieFinisher: the index
// written after the media, no media byte moved). Should that fail, the fragmented
// file stays, playable as it is, and keptInFragments() says why.
// Times are counted from the file's start: frames in frame periods, sound in samples;
// neither may go back. Used by one thread at a time (a recorder's writer thread).
class MovieWriter {
public:
    // How far a file's sound may fall behind its pictures before silence stands in for
    // it (a file's data reaches the disk only as far as every track has come).
    static constexpr double maxSoundLagSeconds = 2.0;
    // A file being recorded is written in fragments of this length, each readable on
    // its own once written: a crash or power cut loses at most the last one and what
    // the encoders and the queue still held.
    static constexpr double fragmentSeconds = 1.0;

    MovieWriter();
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // The sound track a file of `format` gets for a source of `source`: MPEG-4 files
    // carry AAC, which takes one or two channels here (more fold to stereo) at one of
    // its sample rates (48 kHz otherwise); QuickTime files keep the source's format.
    static MovieAudioFormat audioTrackFor(RecordingFormat format, const MovieAudioFormat& source);
    // The picture size of the track for frames of width x height: even sides, as the
    // YUV layouts of every format need, and at least 2 x 2.
    static std::pair<int, int> trackSize(int width, int height);
    // For comparing rate buffers (the benchmarks): the H.264 and H.265 files opened
    // from now on hold their rate within a buffer of `seconds` of it, filled at up to
    // `peak` times the rate, or keep only to their average at 0; nullopt gives them
    // their own buffer again.
    static void setFileRateBufferForComparing(std::optional<double> seconds, double peak = 1);
    // For comparing thread counts (the benchmarks): the video encoders of the files
    // opened from now on run `threads` threads, each encoding pictures of its own, or
    // with `sliced` each a slice of every picture; nullopt gives them the plan's again.
    static void setFileEncoderThreadsForComparing(std::optional<int> threads, bool sliced = false);

    // Notes the file in `journal` while it is written (set before open()).
    void setJournal(std::shared_ptr<const RecordingJournal> journal) { journal_ = std::move(journal); }
    // Sets up the encoders for a file at `path`; the file itself (at `path` or the next
    // free numbered name) and its header are made with the first picture or sound.
    // False with error() set when it could not.
    bool open(const QString& path, const MovieSpec& spec);
    // The file made (until its first picture: the one asked for).
    const QString& path() const { return path_; }

    // Sets up the encoders, connects to the RTMP server of `target` and publishes
    // there (an FLV stream); false with error() set when any step failed. Times are
    // counted from the stream's start as for a file.
    bool openStream(const StreamTarget& target, const MovieSpec& spec);
    // Whether the stream's first picture and first sound were sent.
    bool isFlowing() const { return videoPacketsSent_ > 0 && audioPacketsSent_ > 0; }
    // Whether a block of sound, or picture `frameNumber`, that waited `queuedSeconds`
    // for its turn still goes out: false when, with what waits ahead of it in the
    // socket and its own time on the link (a picture's size guessed from the last ones
    // of its kind, key frame or not), it would reach the server too late to keep the
    // stream live (StreamBacklog), and when the stream failed because the server
    // acknowledged nothing for its write limit. Always true for a file.
    bool keepsStreamLive(double queuedSeconds, std::optional<std::int64_t> frameNumber = std::nullopt);
    // How long the oldest byte on its way to the server has waited, in seconds.
    double streamSocketWait() const;

    // Frame `frameNumber` (0 = the file's first period); a number that does not go
    // forward is dropped. False once the file failed.
    bool writeVideo(const Frame& frame, std::int64_t frameNumber);
    // Sound starting at `samplePosition` on the file's timeline (samples at the track's
    // rate); a gap before it is filled with silence (a stream's of more than two AAC
    // frames is skipped: its sound goes on at the block's time) and what overlaps sound
    // already written is left out. Blocks of another format are converted. False once the file
    // failed.
    bool writeAudio(const AudioBufferPtr& buffer, std::int64_t samplePosition);
    // Drains the encoders, lets them go and writes the index: true when the file is
    // complete (a standard movie, or in fragments as keptInFragments() says). After a
    // full disk it is, though the file failed; after a failed write it is not. A file
    // that got no picture is removed. Once finished, nothing more is written.
    bool finish();
    // Why a complete file stayed in fragments (it plays, but not every editor takes
    // it); empty when it is a standard movie.
    const QString& keptInFragments() const { return keptInFragments_; }

    bool hasFailed() const { return failed_; }
    // The disk is (nearly) full: the file must be finished now. Stays true once seen.
    bool isDiskFull() const { return diskFull_; }
    const QString& error() const { return error_; }
    std::int64_t framesWritten() const { return framesWritten_; }
    std::int64_t samplesWritten() const { return nextSample_; }

private:
    bool fail(const QString& message);
    // Makes the file open() asked for, notes it in the journal and writes its header.
    bool createFile();
    bool failWith(const QString& what, int averror);
    // False (and failed) once the disk cannot set aside more space, or (looked at once
    // a second) the file was deleted.
    bool checkSpace();
    bool openVideo(const MovieSpec& spec);
    bool openStreams(const MovieSpec& spec);
    // The moment a network operation starting now must end by.
    void armDeadline(double seconds);
    static int interrupted(void* self);
    // A converter from pictures like `frame` to the track; kept while they stay alike.
    bool prepareScaler(const Frame& frame, int from);
    // Converts `frame` (of libav format `from`) into `out`; false when it cannot.
    bool convert(const Frame& frame, int from, AVFrame* out);
    // A picture of the track's format and size to convert into (its contents are left
    // as they were), and back once the encoder has it.
    AVFrame* takeVideoFrame();
    void giveBackVideoFrame(AVFrame* frame);
    // Silence up to `behindSeconds` before the end of the last picture: at the end, so
    // that the sound track lasts as long, and while writing, so that it never falls
    // further behind than `maxSoundLagSeconds`.
    bool padSoundToPictures(double behindSeconds = 0);
    void freeEncoders();
    bool openAudio(const MovieSpec& spec);
    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
    bool encodeAudioFrames(bool flush);
    void growReserve(int packetSize);

    QString path_;
    QString error_;
    bool failed_ = false;
    bool headerWritten_ = false;
    // open() set the encoders up; the file is made with the first picture.
    bool fileDue_ = false;
    bool finished_ = false;
    bool completed_ = false;
    bool diskFull_ = false;
    QString keptInFragments_;
    std::shared_ptr<const RecordingJournal> journal_;
    std::shared_ptr<void> journalEntry_;
    MovieSpec spec_;
    std::unique_ptr<ReservedFileOutput> output_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    // Pictures given to the encoder, written over again once it lets go of them.
    std::vector<AVFrame*> spareVideoFrames_;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    EncoderThreadPlan::Threads threads_;
    EncoderPictureLayout layout_ = EncoderPictureLayout::yuv422p10;
    std::unique_ptr<EncoderInputConverter> pictureConverter_;
    struct ScalerInput {
        int width = 0, height = 0, format = -1;
        bool operator==(const ScalerInput&) const = default;
    } scalerInput_;
    AVAudioFifo* fifo_ = nullptr;
    std::unique_ptr<AudioConverter> converter_;
    std::int64_t lastFrameNumber_ = -1;
    std::int64_t lastKeyFrameNumber_ = -1;
    std::int64_t framesWritten_ = 0;
    std::int64_t nextSample_ = 0;      // samples handed to the FIFO so far
    std::int64_t encodedSamples_ = 0;  // samples sent to the audio encoder so far
    std::int64_t packetCount_ = 0;
    std::int64_t largestPacket_ = 0;
    // When the file's name was last looked for (steady clock, nanoseconds).
    std::int64_t lastLinkCheck_ = 0;
    static constexpr double linkCheckSeconds = 1.0;
    // A stream: its limits, the deadline of the network operation under way (steady
    // clock, nanoseconds), whether a send failed, and what was sent.
    std::optional<StreamTarget> stream_;
    std::atomic<std::int64_t> deadline_{0};
    bool sendFailed_ = false;
    // The stream's connection, and what it has not carried yet.
    int streamSocket_ = -1;
    static constexpr std::int64_t soundWaitsForPictureMicroseconds = 100'000;
    StreamBacklog backlog_;
    void noteHandedOver();
    // The size of the last key frame sent, and the running mean of the other pictures.
    double keyFrameBytes_ = 0;
    double pictureBytes_ = 0;
    // Whether picture `frameNumber` is to be a key frame (at most keyFrameSeconds apart).
    bool isKeyFrameDue(std::int64_t frameNumber) const;
    std::int64_t videoPacketsSent_ = 0;
    std::int64_t audioPacketsSent_ = 0;
};

} // namespace kalmo
