#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/MediaTime.h"
#include "record/ChannelWriter.h"
#include "record/RecordingFormat.h"

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kalmo {

class RecordingJournal;
class Scheduler;

// What one file of a recording is: where it goes, its format, whether sound is
// expected, the bit-rate hint and the recording's frame period, and the journal that
// notes it while it is written.
struct ChannelRecorderSpec {
    QString path;
    RecordingFormat format = RecordingFormat::proRes422;
    bool expectsAudio = false;
    std::int64_t videoBitRate = 0;
    MediaTime frameDuration{1, 25};
    std::shared_ptr<const RecordingJournal> journal;
};

// One movie file of one channel (Program or an ISO input) and one split part. The
// picture size comes from the first frame (or from openAhead()); a file that expects
// sound has its sound track from its first frame, in the format of the sound known by
// then (expectAudioFormat(), or the sound of the first frame's tick, for which that
// frame waits until the next one) or else 48 kHz stereo, silent until sound comes: no
// picture is lost waiting for the sound. The file is made by a writer thread; a
// writer is made once, so a file that failed is never tried again. Frames are timed in
// the recording's frame periods and sound in samples, both on the recording's
// timeline; the file's own timeline starts at its first frame. Main thread.
class ChannelRecorder {
public:
    // Sound kept while no frame has come yet.
    static constexpr double pendingAudioSeconds = 2.5;
    // The sound track of a file whose sound has not shown its format yet.
    static constexpr double defaultSampleRate = 48000;
    static constexpr int defaultChannelCount = 2;

    // `onEvent` hears what the writer reports, on the main thread, for as long as the
    // writer lives (also after the recorder is gone).
    ChannelRecorder(ChannelRecorderSpec spec, Scheduler& scheduler,
                    std::function<void(const ChannelWriterEvent&)> onEvent = {});
    ~ChannelRecorder();
    ChannelRecorder(const ChannelRecorder&) = delete;
    ChannelRecorder& operator=(const ChannelRecorder&) = delete;

    // A frame for presentation time `time` (a whole number of frame periods). False
    // when it was not taken: the writer's queue was full (the encoder or the disk is
    // behind), or the file failed or is finished.
    bool appendVideo(FramePtr frame, MediaTime time);
    // Sound whose first sample lies at `samplePosition` on the recording's timeline,
    // counted at the buffer's own rate.
    void appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition);
    // No sound is on its way for this file before `seconds` on the recording's timeline
    // (its mix has not begun: no sound came yet): until sound comes, the file gets
    // silence up to there, so that its sound reaches the disk as closely behind its
    // pictures as sound would, and a crash leaves as much of the one as of the other.
    // Nothing before the file's first frame, and nothing once sound came (later sound
    // for a stretch given silence is left out).
    void appendSilenceUntil(double seconds);
    // Sound of this format is on its way (the recording's mix or the source has it):
    // the sound track takes it. Ignored once the file is open or a format is known.
    void expectAudioFormat(double sampleRate, int channelCount);
    // Opens the file and warms its encoder now, for pictures of `width` x `height`,
    // ahead of its first frame (the next part of a split recording, so that its first
    // frames are not held up while it opens).
    void openAhead(int width, int height);
    // Asks the writer to finish the file and hands it back for waiting; null when
    // writing never started (no file was made). Nothing is appended afterwards.
    std::shared_ptr<ChannelWriter> finish();

    const ChannelRecorderSpec& spec() const { return spec_; }
    bool didStartWriting() const { return writer_ != nullptr; }
    // Whether a frame reached the file (the file's timeline has started), and the time
    // of its first frame on the recording's timeline.
    bool hasFrames() const { return sessionStarted_ || firstFrame_.has_value(); }
    std::optional<MediaTime> firstFrameTime() const {
        if (firstFrame_) return firstFrame_->second;
        return sessionStarted_ ? std::optional<MediaTime>(sessionStart_) : std::nullopt;
    }
    // The picture size of the file (of its first frame), and its sound's format.
    const std::optional<std::pair<int, int>>& videoSize() const { return videoSize_; }
    const std::optional<std::pair<double, int>>& audioFormat() const { return audioFormat_; }
    bool isFinished() const { return finished_; }
    const std::shared_ptr<ChannelWriter>& writer() const { return writer_; }

private:
    struct PendingAudio {
        AudioBufferPtr buffer;
        std::int64_t position = 0;
    };
    // `ahead`: before the first picture, its file made at once.
    void openWriter(int width, int height, bool ahead = false);
    // The first frame, when it waited for its tick's sound, goes to the file now.
    void sendFirstFrame();
    bool startSession(const FramePtr& frame, MediaTime time);
    bool sendVideo(const FramePtr& frame, MediaTime time);
    void sendAudio(const AudioBufferPtr& buffer, std::int64_t samplePosition);

    ChannelRecorderSpec spec_;
    Scheduler& scheduler_;
    std::function<void(const ChannelWriterEvent&)> onEvent_;
    std::shared_ptr<ChannelWriter> writer_;
    bool finished_ = false;
    std::optional<std::pair<int, int>> videoSize_;
    std::optional<std::pair<double, int>> audioFormat_;
    std::optional<MovieAudioFormat> trackAudio_;
    std::deque<PendingAudio> pendingAudio_;
    std::optional<std::pair<FramePtr, MediaTime>> firstFrame_;
    bool sessionStarted_ = false;
    MediaTime sessionStart_;
    // Sound was handed over; until then, how far the file got silence (on its own
    // timeline, in samples of its sound track).
    bool soundCame_ = false;
    std::int64_t silentUntil_ = 0;
    bool hasLoggedVideoNotReady_ = false;
    bool hasLoggedAudioNotReady_ = false;
};

} // namespace kalmo
