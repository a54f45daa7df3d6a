#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/MediaTime.h"
#include "record/MovieWriter.h"

#include <QString>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalmo {

class Scheduler;

// What a writer tells its recorder, on the main thread.
struct ChannelWriterEvent {
    // flowing: a stream sent its first picture and its first sound.
    enum class Kind { opened, failed, finished, flowing };
    Kind kind = Kind::opened;
    // opened: the file made (a stream's URL); failed: why; finished: the file.
    QString text;
    bool diskFull = false;
    // finished: whether the file is complete and playable.
    bool completed = false;
    // finished: why a complete file stayed in fragments (empty for a standard movie).
    QString keptInFragments = {};
    // finished: why the file is not complete.
    QString error = {};
};

// The thread that encodes and writes one movie file ("kalmo.recWriter"), fed through a
// bounded queue so that the main thread never waits for it: a picture that finds the
// queue full is dropped. When the file fails (a full disk, a failed write) the thread
// says so at once, then finishes it and lets the rest of the queue go. Events reach
// `onEvent` on the main thread, through the scheduler, until the writer is abandoned.
class ChannelWriter {
public:
    // Pictures wait for at most a second of the file's frame periods, so a burst (a
    // file opening and its encoder warming up, often several at once; the machine busy
    // elsewhere for a moment) costs no picture. Their memory is bounded as well: a
    // picture that would take the queue past `maxQueuedBytes` waits only if none does.
    static constexpr double maxQueuedSeconds = 1.0;
    static constexpr std::size_t maxQueuedBytes = std::size_t(512) << 20;
    static int maxQueuedFramesFor(MediaTime frameDuration);
    // Sound blocks waiting at most.
    static constexpr int maxQueuedAudioBlocks = 512;

    // A file's writer and its encoder's threads run in the background while the writer
    // keeps up (`YieldingThreadGroup`): a file can wait in its queue, the network
    // outputs, the monitors and the stream cannot, so they get the processors first
    // when the machine is short. Once a quarter of its queue waits, the writer takes its
    // fair share of the machine beside other programs until it has caught up and kept up
    // for a moment (`YieldingThreadGroup::foregroundHoldSeconds`). The main
    // thread never waits on the queue's lock for a writer kept off the processor.
    // `background` false keeps the thread beside the live paths.
    ChannelWriter(Scheduler& scheduler, std::function<void(const ChannelWriterEvent&)> onEvent,
                  std::string threadName = "kalmo.recWriter", bool background = true);
    // Asks for the file to be finished if nobody did, and waits for the thread, unless
    // the writer was abandoned.
    ~ChannelWriter();
    ChannelWriter(const ChannelWriter&) = delete;
    ChannelWriter& operator=(const ChannelWriter&) = delete;

    // All from the main thread. Each returns false when the item was not taken (queue
    // full, file failed or finishing). A journal notes the file while it is written.
    void open(const QString& path, const MovieSpec& spec, std::shared_ptr<const RecordingJournal> journal = nullptr);
    // Publishes to an RTMP server instead of writing a file (target.cancel is the
    // writer's own).
    void openStream(const StreamTarget& target, const MovieSpec& spec);
    // Ends the network operation under way and every later one at once (from any
    // thread); what is queued is let go.
    void cancel();
    bool pushVideo(FramePtr frame, std::int64_t frameNumber);
    bool pushAudio(AudioBufferPtr buffer, std::int64_t samplePosition);
    // Finishes the file after what is queued. Returns at once.
    void finish();

    // Waits until everything queued so far was written, at most `seconds`.
    bool waitUntilIdle(double seconds);
    // Waits until the file is finished, at most `seconds`; true when it is.
    bool waitUntilFinished(double seconds);
    bool isFinished() const;
    // Stops sending events, ends what is still waited for early (a stream's network
    // calls) and leaves the thread to end on its own (for a quit that cannot wait any
    // longer; a file it leaves unfinished is finished at the next start).
    void abandon();

    bool hasFailed() const;
    QString error() const;
    // Pictures written, dropped because the queue was full, and the time spent
    // converting, encoding and writing them (seconds).
    std::int64_t framesWritten() const;
    std::int64_t framesDropped() const { return framesDropped_.load(); }
    // A stream keeps live where its link carries less than it: what would reach the
    // server too late (MovieWriter::keepsStreamLive) is let go before it is encoded,
    // and a full queue lets its oldest picture or sound block go rather than the
    // newest. The pictures let go so because the link held them up (what waited in the
    // socket was the larger part of their wait) and because the writer did (the
    // encoder, the machine), the seconds of sound let go, and how long the oldest byte
    // on its way to the server waited when last looked at (seconds).
    std::int64_t framesLeftOut() const { return framesLeftOut_.load(); }
    std::int64_t framesLeftOutBehind() const { return framesLeftOutBehind_.load(); }
    double soundSecondsLeftOut() const { return soundSecondsLeftOut_.load(); }
    double linkWait() const { return linkWait_.load(); }
    double encodeSeconds() const;
    // The kernel ids of the threads that run in the writer's background while they
    // live: its own and its encoder's (none for a writer kept beside the live paths).
    std::vector<pid_t> threadIds() const;

    // For tests: called on every writer's thread just before it opens its file (as its
    // encoder's threads are about to start), writes a picture or finishes its file, so a
    // test can make a writer slow; empty removes it.
    enum class Step { open, picture, finish };
    static void setStepHookForTesting(std::function<void(Step)> hook);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::atomic<std::int64_t> framesDropped_{0};
    std::atomic<std::int64_t> framesLeftOut_{0};
    std::atomic<std::int64_t> framesLeftOutBehind_{0};
    std::atomic<double> soundSecondsLeftOut_{0};
    std::atomic<double> linkWait_{0};
};

} // namespace kalmo
