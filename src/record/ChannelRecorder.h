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

class Scheduler;

// What one file of a recording is: where it goes, its format, whether sound is
// expected, the bit-rate hint and the recording's frame period.
struct ChannelRecorderSpec {
    QString path;
    RecordingFormat format = RecordingFormat::proRes422;
    bool expectsAudio = false;
    std::int64_t videoBitRate = 0;
    MediaTime frameDuration{1, 25};
};

// One movie file of one channel (Program or an ISO input) and one split part. It
// decides what depends on the first media it sees: the picture size comes from the
// first frame, the sound format from the first sound, and writing starts only when
// the sound is there or has failed to show up within 2 seconds of the first media
// (until then only the newest frame waits). The file is made by a writer thread when
// writing starts; a writer is made once, so a file that failed is never tried again.
// Frames are timed in the recording's frame periods and sound in samples, both on the
// recording's timeline; the file's own timeline starts at its first frame. Main thread.
class ChannelRecorder {
public:
    static constexpr double audioWaitSeconds = 2.0;
    // Sound kept while writing has not started: a little more than the wait.
    static constexpr double pendingAudioSeconds = 2.5;

    // `onEvent` hears what the writer reports, on the main thread, for as long as the
    // writer lives (also after the recorder is gone).
    ChannelRecorder(ChannelRecorderSpec spec, Scheduler& scheduler,
                    std::function<void(const ChannelWriterEvent&)> onEvent = {});
    ~ChannelRecorder();
    ChannelRecorder(const ChannelRecorder&) = delete;
    ChannelRecorder& operator=(const ChannelRecorder&) = delete;

    // A frame for presentation time `time` (a whole number of frame periods).
    void appendVideo(FramePtr frame, MediaTime time);
    // Sound whose first sample lies at `samplePosition` on the recording's timeline,
    // counted at the buffer's own rate.
    void appendAudio(AudioBufferPtr buffer, std::int64_t samplePosition);
    // Sound of this format is on its way (the recording's mix has it, but has not given
    // any out yet): writing need not wait for it. Ignored once writing started or a
    // format is known.
    void expectAudioFormat(double sampleRate, int channelCount);
    // Asks the writer to finish the file and hands it back for waiting; null when
    // writing never started (no file was made). Nothing is appended afterwards.
    std::shared_ptr<ChannelWriter> finish();

    const ChannelRecorderSpec& spec() const { return spec_; }
    bool didStartWriting() const { return writer_ != nullptr; }
    bool isFinished() const { return finished_; }
    const std::shared_ptr<ChannelWriter>& writer() const { return writer_; }
    // Frames that found the writer's queue full.
    std::int64_t droppedFrames() const { return writer_ ? writer_->framesDropped() : 0; }

private:
    struct PendingAudio {
        AudioBufferPtr buffer;
        std::int64_t position = 0;
    };
    void tryStart();
    void sendVideo(const FramePtr& frame, MediaTime time);
    void sendAudio(const AudioBufferPtr& buffer, std::int64_t samplePosition);

    ChannelRecorderSpec spec_;
    Scheduler& scheduler_;
    std::function<void(const ChannelWriterEvent&)> onEvent_;
    std::shared_ptr<ChannelWriter> writer_;
    bool finished_ = false;
    std::optional<std::pair<int, int>> videoSize_;
    std::optional<std::pair<double, int>> audioFormat_;
    std::optional<MovieAudioFormat> trackAudio_;
    std::optional<double> firstAppendTime_;
    std::optional<std::pair<FramePtr, MediaTime>> pendingVideo_;
    std::deque<PendingAudio> pendingAudio_;
    MediaTime sessionStart_;
    bool hasLoggedVideoNotReady_ = false;
    bool hasLoggedAudioNotReady_ = false;
};

} // namespace kalmo
