#include "record/ChannelWriter.h"

#include "core/LiveThreadPriority.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"
#include "core/YieldingThreadGroup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kalmo {

namespace {
std::mutex stepHookMutex;
std::function<void(ChannelWriter::Step)> stepHook;
std::atomic<bool> hasStepHook{false};

void runStepHook(ChannelWriter::Step step) {
    if (!hasStepHook.load(std::memory_order_relaxed)) return;
    std::function<void(ChannelWriter::Step)> hook;
    {
        std::lock_guard lock(stepHookMutex);
        hook = stepHook;
    }
    if (hook) hook(step);
}
} // namespace

void ChannelWriter::setStepHookForTesting(std::function<void(Step)> hook) {
    std::lock_guard lock(stepHookMutex);
    hasStepHook = static_cast<bool>(hook);
    stepHook = std::move(hook);
}

struct ChannelWriter::State {
    struct Item {
        enum class Kind { open, openStream, video, audio, finish } kind;
        QString path;
        std::shared_ptr<const RecordingJournal> journal;
        StreamTarget target;
        MovieSpec spec;
        FramePtr frame;
        AudioBufferPtr audio;
        std::int64_t position = 0;
        // When it was queued (a stream's pictures and sound wait a bounded time).
        std::chrono::steady_clock::time_point queuedAt = {};
    };

    Scheduler& scheduler;
    std::function<void(const ChannelWriterEvent&)> onEvent;
    const std::string threadName;
    std::atomic<bool> cancelled{false};
    // The writer publishes a stream (set before its open is queued).
    bool streaming = false;
    std::atomic<std::int64_t>* framesLeftOut = nullptr;
    std::atomic<std::int64_t>* framesLeftOutBehind = nullptr;
    std::atomic<double>* soundSecondsLeftOut = nullptr;
    std::atomic<double>* linkWait = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::condition_variable idle;
    bool busy = false;
    std::deque<Item> items;
    int queuedFrames = 0;
    std::size_t queuedBytes = 0;
    int queuedAudio = 0;
    // Set by the first open, from its frame period.
    int frameLimit = maxQueuedFramesFor(MediaTime(1, 30));
    bool finishRequested = false;
    // Threads waiting for the writer (waitUntilIdle, waitUntilFinished).
    int waiters = 0;
    bool finished = false;
    bool failed = false;
    bool abandoned = false;
    QString error;
    std::int64_t framesWritten = 0;
    double encodeSeconds = 0;

    const bool background;
    // The writer's thread and its encoder's, in the background while the writer keeps up.
    YieldingThreadGroup group;

    // The main thread's way to the queue. The writer holds the lock only for moments,
    // but in the background another program can keep it off the processor for as long
    // as it wants the machine, and the main thread would wait as long: so a main thread
    // that finds the lock taken first brings the writer to the normal policy.
    std::unique_lock<std::mutex> lockFromLivePath() {
        std::unique_lock lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) return lock;
        if (background) group.setFallingBehind(true);
        lock.lock();
        return lock;
    }

    // Takes the writer back to the background (once the hold allows), unless a finish or
    // a waiter asked for its share meanwhile: they say so under the lock before lifting
    // it, so a look under the lock after going back finds any that came in between.
    void returnToBackground() {
        group.setFallingBehind(false);
        bool lifted;
        {
            std::lock_guard lock(mutex);
            lifted = finishRequested || waiters > 0;
        }
        if (lifted) group.setFallingBehind(true, false);
    }

    // Waits on `changed` until `done`, at most `seconds`, with the writer at its share of
    // the machine meanwhile: in the background, beside programs that want every
    // processor, it would not run at all and the wait would last as long as they do.
    template <typename Done>
    bool waitLifted(std::condition_variable& changed, double seconds, Done done) {
        std::unique_lock lock(mutex);
        if (done()) return true;
        ++waiters;
        if (background) {
            lock.unlock();
            group.setFallingBehind(true, false);
            lock.lock();
        }
        const bool reached = changed.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), done);
        --waiters;
        // A writer left with nothing to do is caught up; one with work left decides at
        // its next item.
        const bool caughtUp = background && waiters == 0 && !finishRequested && !finished && items.empty() && !busy;
        lock.unlock();
        if (caughtUp) returnToBackground();
        return reached;
    }

    // Whether a stream's picture or sound block still goes out: not when it would reach
    // the server too late; `usable` turns false when the stream failed meanwhile.
    bool streamTakes(MovieWriter& writer, const Item& item, bool& usable) {
        const double waited = waitedSince(item);
        const bool takes = writer.keepsStreamLive(
            waited, item.kind == Item::Kind::video ? std::optional<std::int64_t>(item.position) : std::nullopt);
        linkWait->store(writer.streamSocketWait());
        if (!takes && writer.hasFailed()) usable = false;
        if (!takes && usable) countLeftOut(item, waited);
        return takes;
    }
    static double waitedSince(const Item& item) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - item.queuedAt).count();
    }
    // A picture let go counts against the link when the socket held it up longer than
    // the queue did; otherwise the writer was behind.
    void countLeftOut(const Item& item, double waited) {
        if (item.kind == Item::Kind::audio) return addSoundLeftOut(*item.audio);
        ++*(linkWait->load() >= waited ? framesLeftOut : framesLeftOutBehind);
    }
    void addSoundLeftOut(const AudioBuffer& block) {
        if (block.sampleRate() > 0)
            soundSecondsLeftOut->fetch_add(block.frameCount() / block.sampleRate());
    }
    // A full queue of a stream lets its oldest item of `kind` go (under the lock); false
    // when it holds none.
    bool letOldestGo(Item::Kind kind) {
        const auto oldest = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.kind == kind; });
        if (oldest == items.end()) return false;
        if (kind == Item::Kind::video) {
            --queuedFrames;
            queuedBytes -= oldest->frame->byteCount();
        } else {
            --queuedAudio;
        }
        countLeftOut(*oldest, waitedSince(*oldest));
        items.erase(oldest);
        return true;
    }

    // Queued pictures from which the writer counts as fallen behind: it then shares
    // the machine with every other program until its queue is empty again.
    int behindFrames() const { return std::max(2, frameLimit / 4); }

    State(Scheduler& s, std::function<void(const ChannelWriterEvent&)> e, std::string name, bool inBackground)
        : scheduler(s), onEvent(std::move(e)), threadName(std::move(name)), background(inBackground) {}

    // Hands an event to the main thread unless the writer was abandoned. The lock is
    // held while posting, so nothing is posted once abandon() has returned.
    void send(const ChannelWriterEvent& event, const std::shared_ptr<State>& self) {
        std::lock_guard lock(mutex);
        if (abandoned || !onEvent) return;
        scheduler.post([self, event] {
            std::function<void(const ChannelWriterEvent&)> handler;
            {
                std::lock_guard l(self->mutex);
                if (self->abandoned) return;
                handler = self->onEvent;
            }
            if (handler) handler(event);
        });
    }

    void run(const std::shared_ptr<State>& self) {
        setCurrentThreadName(threadName);
        // A stream is live: its encoder's threads are ordinary ones.
        if (background)
            group.joinCurrentThread();
        else
            LiveThreadPriority::raise();
        MovieWriter writer;
        bool usable = false;
        bool flowing = false;
        bool closed = false;
        bool completedEarly = false;
        for (;;) {
            Item item;
            bool caughtUp = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !items.empty(); });
                item = std::move(items.front());
                items.pop_front();
                busy = true;
                if (item.kind == Item::Kind::video) {
                    --queuedFrames;
                    queuedBytes -= item.frame->byteCount();
                }
                if (item.kind == Item::Kind::audio) --queuedAudio;
                // A file being opened or finished, or waited for, stays at its share
                // until that is done.
                caughtUp = queuedFrames <= 1 && !finishRequested && waiters == 0 &&
                           (item.kind == Item::Kind::video || item.kind == Item::Kind::audio);
            }
            if (background && caughtUp && group.mode() == YieldingThreadGroup::Mode::foreground) returnToBackground();
            switch (item.kind) {
            case Item::Kind::open: {
                writer.setJournal(item.journal);
                const auto open = [&] {
                    runStepHook(Step::open);
                    usable = writer.open(item.path, item.spec);
                };
                // The encoder's threads join the writer's.
                if (background)
                    group.joinThreadsStartedBy(open);
                else
                    open();
                if (usable) send({.kind = ChannelWriterEvent::Kind::opened, .text = writer.path()}, self);
                break;
            }
            case Item::Kind::openStream:
                item.target.cancel = &cancelled;
                usable = writer.openStream(item.target, item.spec);
                if (usable) send({.kind = ChannelWriterEvent::Kind::opened, .text = item.target.url}, self);
                break;
            case Item::Kind::video: {
                if (!usable) break;
                if (streaming && !streamTakes(writer, item, usable)) {
                    item.frame.reset();
                    break;
                }
                runStepHook(Step::picture);
                const auto start = std::chrono::steady_clock::now();
                usable = writer.writeVideo(*item.frame, item.position);
                const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                item.frame.reset();
                std::lock_guard lock(mutex);
                framesWritten = writer.framesWritten();
                encodeSeconds += spent;
                break;
            }
            case Item::Kind::audio:
                if (!usable) break;
                if (streaming && !streamTakes(writer, item, usable)) break;
                usable = writer.writeAudio(item.audio, item.position);
                break;
            case Item::Kind::finish:
                break;
            }
            if (usable && !flowing && writer.isFlowing()) {
                flowing = true;
                send({.kind = ChannelWriterEvent::Kind::flowing, .text = writer.path()}, self);
            }
            if (!usable && !closed && item.kind != Item::Kind::finish) {
                // The file failed (or never opened): said at once, then what can be
                // finished is finished now, while there is still room for it, and the
                // rest is let go.
                closed = true;
                {
                    std::lock_guard lock(mutex);
                    failed = true;
                    error = writer.error();
                    std::erase_if(items, [](const Item& i) { return i.kind == Item::Kind::video || i.kind == Item::Kind::audio; });
                    queuedFrames = 0;
                    queuedBytes = 0;
                    queuedAudio = 0;
                }
                send({.kind = ChannelWriterEvent::Kind::failed, .text = writer.error(), .diskFull = writer.isDiskFull()}, self);
                completedEarly = writer.finish();
            }
            {
                std::lock_guard lock(mutex);
                busy = false;
                if (items.empty()) idle.notify_all();
            }
            if (item.kind == Item::Kind::finish) {
                runStepHook(Step::finish);
                const bool completed = closed ? completedEarly : writer.finish();
                // The encoder's threads have ended with the file.
                group.forgetMembers();
                if (!closed && writer.hasFailed()) {
                    std::lock_guard lock(mutex);
                    failed = true;
                    error = writer.error();
                }
                send({.kind = ChannelWriterEvent::Kind::finished,
                      .text = writer.path(),
                      .diskFull = writer.isDiskFull(),
                      .completed = completed,
                      .keptInFragments = writer.keptInFragments(),
                      .error = completed ? QString() : writer.error()},
                     self);
                std::lock_guard lock(mutex);
                finished = true;
                items.clear();
                done.notify_all();
                idle.notify_all();
                return;
            }
        }
    }
};

ChannelWriter::ChannelWriter(Scheduler& scheduler, std::function<void(const ChannelWriterEvent&)> onEvent,
                             std::string threadName, bool background)
    : state_(std::make_shared<State>(scheduler, std::move(onEvent), std::move(threadName), background)) {
    state_->framesLeftOut = &framesLeftOut_;
    state_->framesLeftOutBehind = &framesLeftOutBehind_;
    state_->soundSecondsLeftOut = &soundSecondsLeftOut_;
    state_->linkWait = &linkWait_;
    thread_ = std::thread([state = state_] { state->run(state); });
}

ChannelWriter::~ChannelWriter() {
    bool abandoned;
    {
        const auto lock = state_->lockFromLivePath();
        abandoned = state_->abandoned;
    }
    if (abandoned) {
        if (thread_.joinable()) thread_.detach();
        return;
    }
    finish();
    if (thread_.joinable()) thread_.join();
}

int ChannelWriter::maxQueuedFramesFor(MediaTime frameDuration) {
    const double period = frameDuration.seconds();
    if (!(period > 0)) return 2;
    return std::max(2, static_cast<int>(std::ceil(maxQueuedSeconds / period - 1e-9)));
}

void ChannelWriter::open(const QString& path, const MovieSpec& spec, std::shared_ptr<const RecordingJournal> journal) {
    // The encoder is set up at the writer's share of the machine: in the background the
    // open could wait for as long as other programs keep every processor, and the file
    // with it. The writer goes back once its first pictures find it caught up: the
    // files of a recording open together, and their first pictures would hold the live
    // paths back just as the recording starts. Lifted before the open is queued, so
    // that the writer never begins it in the background.
    if (state_->background) state_->group.setFallingBehind(true, false);
    const auto lock = state_->lockFromLivePath();
    if (state_->finishRequested) return;
    state_->frameLimit = maxQueuedFramesFor(spec.frameDuration);
    State::Item item{State::Item::Kind::open, path, std::move(journal), {}, spec, nullptr, nullptr, 0};
    state_->items.push_back(std::move(item));
    state_->wake.notify_one();
}

void ChannelWriter::openStream(const StreamTarget& target, const MovieSpec& spec) {
    const auto lock = state_->lockFromLivePath();
    if (state_->finishRequested) return;
    state_->frameLimit = maxQueuedFramesFor(spec.frameDuration);
    state_->streaming = true;
    State::Item item{State::Item::Kind::openStream, {}, nullptr, target, spec, nullptr, nullptr, 0};
    state_->items.push_back(std::move(item));
    state_->wake.notify_one();
}

void ChannelWriter::cancel() {
    state_->cancelled = true;
    const auto lock = state_->lockFromLivePath();
    // Nothing waiting is sent any more; the finish (if asked for) stays.
    std::erase_if(state_->items, [](const State::Item& i) {
        return i.kind == State::Item::Kind::video || i.kind == State::Item::Kind::audio;
    });
    state_->queuedFrames = 0;
    state_->queuedBytes = 0;
    state_->queuedAudio = 0;
}

bool ChannelWriter::pushVideo(FramePtr frame, std::int64_t frameNumber) {
    if (!frame) return false;
    bool behind = false;
    bool taken = false;
    {
        const auto lock = state_->lockFromLivePath();
        if (state_->finishRequested || state_->failed) return false;
        const std::size_t bytes = frame->byteCount();
        const auto full = [&] {
            return state_->queuedFrames >= state_->frameLimit ||
                   (state_->queuedFrames > 0 && state_->queuedBytes + bytes > maxQueuedBytes);
        };
        // A stream stays live: the picture that waited longest goes, not the newest.
        while (state_->streaming && full() && state_->letOldestGo(State::Item::Kind::video)) {
        }
        if (full()) {
            ++framesDropped_;
            behind = true;
        } else {
            ++state_->queuedFrames;
            state_->queuedBytes += bytes;
            state_->items.push_back({State::Item::Kind::video, {}, nullptr, {}, {}, std::move(frame), nullptr, frameNumber,
                                     std::chrono::steady_clock::now()});
            state_->wake.notify_one();
            taken = true;
            behind = state_->queuedFrames >= state_->behindFrames();
            if (!behind) return true;
        }
    }
    // A writer that falls behind takes its share of the machine, so that it catches up
    // before its queue is full; in the background it would get no processor at all while
    // other programs want every one.
    if (state_->background) state_->group.setFallingBehind(true);
    return taken;
}

bool ChannelWriter::pushAudio(AudioBufferPtr buffer, std::int64_t samplePosition) {
    if (!buffer) return false;
    const auto lock = state_->lockFromLivePath();
    if (state_->finishRequested || state_->failed) return false;
    if (state_->streaming && state_->queuedAudio >= maxQueuedAudioBlocks) state_->letOldestGo(State::Item::Kind::audio);
    if (state_->queuedAudio >= maxQueuedAudioBlocks) return false;
    ++state_->queuedAudio;
    state_->items.push_back({State::Item::Kind::audio, {}, nullptr, {}, {}, nullptr, std::move(buffer), samplePosition,
                             std::chrono::steady_clock::now()});
    state_->wake.notify_one();
    return true;
}

void ChannelWriter::finish() {
    {
        const auto lock = state_->lockFromLivePath();
        if (state_->finishRequested) return;
        state_->finishRequested = true;
        state_->items.push_back({State::Item::Kind::finish, {}, nullptr, {}, {}, nullptr, nullptr, 0});
        state_->wake.notify_one();
    }
    // The file must be finished whatever else wants the machine: in the background it
    // could wait for as long as other programs keep every processor. Lifted once the
    // finish is asked for, so that a picture the writer takes meanwhile, finding it
    // caught up, cannot take it back to the background.
    if (state_->background) state_->group.setFallingBehind(true, false);
}

bool ChannelWriter::waitUntilIdle(double seconds) {
    State& state = *state_;
    return state.waitLifted(state.idle, seconds, [&] { return state.finished || (state.items.empty() && !state.busy); });
}

bool ChannelWriter::waitUntilFinished(double seconds) {
    State& state = *state_;
    return state.waitLifted(state.done, seconds, [&] { return state.finished; });
}

bool ChannelWriter::isFinished() const {
    const auto lock = state_->lockFromLivePath();
    return state_->finished;
}

void ChannelWriter::abandon() {
    // Whatever is still waited for ends early: a stream's network calls.
    state_->cancelled = true;
    const auto lock = state_->lockFromLivePath();
    state_->abandoned = true;
}

bool ChannelWriter::hasFailed() const {
    const auto lock = state_->lockFromLivePath();
    return state_->failed;
}

QString ChannelWriter::error() const {
    const auto lock = state_->lockFromLivePath();
    return state_->error;
}

std::int64_t ChannelWriter::framesWritten() const {
    const auto lock = state_->lockFromLivePath();
    return state_->framesWritten;
}

std::vector<pid_t> ChannelWriter::threadIds() const { return state_->group.members(); }

double ChannelWriter::encodeSeconds() const {
    const auto lock = state_->lockFromLivePath();
    return state_->encodeSeconds;
}

} // namespace kalmo
