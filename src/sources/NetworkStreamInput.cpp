#include "sources/NetworkStreamInput.h"

#include "audio/AudioEngine.h"
#include "audio/AudioOutputSource.h"
#include "sources/AudioLevel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace kalmo {

// One run of a receiver. Its callbacks hold it weakly and queue their work on the main
// thread tied to it; once the input ends the run (or goes), the queued work finds no
// owner and does nothing.
struct NetworkStreamInput::Session {
    // Main thread only; null once the run has ended.
    NetworkStreamInput* owner = nullptr;
    Scheduler* scheduler = nullptr;
    std::shared_ptr<std::atomic<double>> delayMilliseconds;

    // Audio waiting for its turn, in arrival order; each buffer is handled no earlier
    // than its delay asks and never before one that arrived earlier.
    struct Pending {
        std::uint64_t sequence;
        AudioBufferPtr buffer;
        double due;
    };
    std::mutex mutex;
    std::deque<Pending> audio;
    std::uint64_t nextSequence = 0;
    double lastDue = -std::numeric_limits<double>::infinity();

    // The newest received picture waiting for the main thread, and whether a hand-over
    // is on its way there. A busy main thread gets the newest picture once, never a
    // backlog of them (each of which would hold a frame of the pool).
    FramePtr newestFrame;
    bool frameHandOverPending = false;
    std::atomic<std::uint64_t> receivedFrames{0};
};

struct NetworkStreamInput::ArrivedFrames {
    std::mutex mutex;
    int keepers = 0;
    std::deque<Arrived> frames;
};

NetworkStreamInput::NetworkStreamInput(const QUuid& id, const QString& name, Scheduler& scheduler,
                                       AudioEngine* audioEngine)
    : InputSource(id, name, true),
      scheduler_(scheduler),
      audioEngine_(audioEngine),
      delayMilliseconds_(std::make_shared<std::atomic<double>>(0.0)),
      // The local playback stays silent until the mixer first sets a volume.
      volume_(scheduler, 0.0f, [this] { return playbackVolume_; },
              [this](float v) { applyPlaybackVolume(v); }),
      arrived_(std::make_shared<ArrivedFrames>()) {}

NetworkStreamInput::~NetworkStreamInput() {
    // The subclass has closed its receiver (its thread is joined) by now.
    endSession();
    volume_.stopTimers();
}

void NetworkStreamInput::startReceiver() {
    if (session_) return;
    auto session = std::make_shared<Session>();
    session->owner = this;
    session->scheduler = &scheduler_;
    session->delayMilliseconds = delayMilliseconds_;
    std::weak_ptr<Session> weak = session;

    FrameCallback onFrame = [weak, arrived = arrived_](FramePtr frame) {
        auto s = weak.lock();
        if (!s) return;
        s->receivedFrames.fetch_add(1, std::memory_order_relaxed);
        if (frame) {
            std::lock_guard lock(arrived->mutex);
            if (arrived->keepers > 0) {
                if (arrived->frames.size() >= maxKeptFrames) arrived->frames.pop_front();
                arrived->frames.push_back({frame, s->scheduler->now()});
            }
        }
        {
            std::lock_guard lock(s->mutex);
            s->newestFrame = std::move(frame);
            if (s->frameHandOverPending) return;
            s->frameHandOverPending = true;
        }
        s->scheduler->post([weak] {
            auto s = weak.lock();
            if (!s) return;
            FramePtr newest;
            {
                std::lock_guard lock(s->mutex);
                newest = std::move(s->newestFrame);
                s->frameHandOverPending = false;
            }
            if (s->owner && newest) s->owner->handleFrame(newest);
        });
    };
    AudioCallback onAudioFrame = [weak](AudioBufferPtr buffer) {
        auto s = weak.lock();
        if (!s || !buffer) return;
        const double delay = s->delayMilliseconds->load();
        const double now = s->scheduler->now();
        double due = delay > 0 ? now + delay / 1000.0 : now;
        std::lock_guard lock(s->mutex);
        // A shorter delay than the last buffer's never overtakes it.
        due = std::max(due, s->lastDue);
        s->lastDue = due;
        const std::uint64_t sequence = s->nextSequence++;
        s->audio.push_back({sequence, std::move(buffer), due});
        // Timed from the clock as it reads now, and before the buffer counts as waiting:
        // it is due at `due` however long this thread took to get here.
        auto task = [weak, sequence] {
            if (auto s = weak.lock()) runPendingAudio(s, sequence);
        };
        const double wait = due - s->scheduler->now();
        if (wait > 0)
            s->scheduler->after(wait, std::move(task));
        else
            s->scheduler->post(std::move(task));
    };

    session_ = session;
    if (!openReceiver(std::move(onFrame), std::move(onAudioFrame))) {
        endSession();
        return;
    }
    if (picturesReady_ > 0) reserveReceivedPictures(picturesReady_);
}

void NetworkStreamInput::stopReceiver() {
    endSession();
    closeReceiver();
    {
        std::lock_guard lock(latestPixelBufferLock_);
        latestPixelBuffer_.reset();
    }
    frameBuffer_.setPixelBuffer(nullptr);
    audio_.clear();
    stopAudio();
}

void NetworkStreamInput::endSession() {
    if (!session_) return;
    {
        std::lock_guard lock(session_->mutex);
        session_->audio.clear();
        session_->newestFrame.reset();
    }
    session_->owner = nullptr;
    session_.reset();
}

void NetworkStreamInput::runPendingAudio(const std::shared_ptr<Session>& session, std::uint64_t sequence) {
    for (;;) {
        if (!session->owner) return;
        AudioBufferPtr buffer;
        double due = 0;
        {
            std::lock_guard lock(session->mutex);
            if (session->audio.empty() || session->audio.front().sequence > sequence) return;
            buffer = std::move(session->audio.front().buffer);
            due = session->audio.front().due;
            session->audio.pop_front();
        }
        session->owner->handleAudio(buffer, due);
    }
}

std::uint64_t NetworkStreamInput::receivedFrameCount() const {
    return session_ ? session_->receivedFrames.load() : 0;
}

std::size_t NetworkStreamInput::pendingAudioCount() const {
    if (!session_) return 0;
    std::lock_guard lock(session_->mutex);
    return session_->audio.size();
}

void NetworkStreamInput::keepArrivedFrames(bool keep) {
    std::lock_guard lock(arrived_->mutex);
    arrived_->keepers = std::max(0, arrived_->keepers + (keep ? 1 : -1));
    if (arrived_->keepers == 0) arrived_->frames.clear();
}

std::vector<ArrivedFrameSource::Arrived> NetworkStreamInput::takeArrivedFrames() {
    std::lock_guard lock(arrived_->mutex);
    std::vector<Arrived> taken(std::make_move_iterator(arrived_->frames.begin()),
                               std::make_move_iterator(arrived_->frames.end()));
    arrived_->frames.clear();
    return taken;
}

void NetworkStreamInput::keepPicturesReady(std::size_t count) {
    if (count == picturesReady_) return;
    picturesReady_ = count;
    if (session_) reserveReceivedPictures(count);
}

FramePtr NetworkStreamInput::latestPixelBuffer() const {
    std::lock_guard lock(latestPixelBufferLock_);
    return latestPixelBuffer_;
}

void NetworkStreamInput::handleFrame(const FramePtr& frame) {
    {
        std::lock_guard lock(latestPixelBufferLock_);
        latestPixelBuffer_ = frame;
    }
    frameBuffer_.setPixelBuffer(frame);
}

void NetworkStreamInput::handleAudio(const AudioBufferPtr& buffer, double due) {
    // The recording places this sound by when it was due, not by when its tick drained it.
    audio_.append(buffer, due);
    ensurePlayback(*buffer);
    if (playback_) playback_->push(buffer);
}

void NetworkStreamInput::ensurePlayback(const AudioBuffer& buffer) {
    // The playback converts any rate and channel count itself, so a change of the
    // sender's format is only noted; the output is opened on the first buffer.
    audioFormat_ = AudioFormat{buffer.sampleRate(), buffer.channelCount()};
    if (playback_ || !audioEngine_) return;
    // A running fade or ramp keeps the volume it has reached; otherwise the playback
    // starts at the volume rule's value.
    if (!volume_.isFading() && !volume_.isRamping()) playbackVolume_ = volume_.target();
    openPlaybackOutput();
}

void NetworkStreamInput::openPlaybackOutput() {
    if (!audioEngine_) return;
    QString device;
    if (pendingOutputDevice_)
        device = pendingOutputDevice_->uid.isEmpty() ? pendingOutputDevice_->id : pendingOutputDevice_->uid;
    auto output = audioEngine_->addSource(device, AudioOutputSource::maxQueuedFrames, AudioOutputSource::Timing::live);
    output->setGain(playbackVolume_);
    playback_ = std::move(output);
}

void NetworkStreamInput::stopAudio() {
    volume_.stopTimers();
    playback_.reset();
    audioFormat_.reset();
}

void NetworkStreamInput::applyPlaybackVolume(float volume) {
    playbackVolume_ = volume;
    if (playback_) playback_->setGain(volume);
}

void NetworkStreamInput::setOutputDevice(const std::optional<AudioDeviceInfo>& device) {
    pendingOutputDevice_ = device;
    // A running playback moves to the new device at once.
    if (playback_) openPlaybackOutput();
}

void NetworkStreamInput::setTally(bool onProgram, bool onPreview) {
    if (onProgram == tallyOnProgram_ && onPreview == tallyOnPreview_) return;
    tallyOnProgram_ = onProgram;
    tallyOnPreview_ = onPreview;
    if (session_) sendTally();
    emit tallyChanged(onProgram, onPreview);
}

void NetworkStreamInput::setMuted(bool muted) {
    InputSource::setMuted(muted);
    volume_.setMuted(muted);
}

void NetworkStreamInput::setDelayMilliseconds(double ms) {
    // A delay that is not a number would stall the audio; it is refused.
    if (!std::isfinite(ms) || ms == delayMilliseconds_->load()) return;
    delayMilliseconds_->store(ms);
    emit delayMillisecondsChanged(ms);
    notifyChanged();
}

void NetworkStreamInput::setExcludedFromMainOutput(bool excluded) {
    if (excluded == volume_.isExcluded()) return;
    volume_.setExcluded(excluded);
    emit excludedFromMainOutputChanged(excluded);
    notifyChanged();
}

float NetworkStreamInput::level() const {
    const AudioBufferPtr latest = audio_.latest();
    return audioLevel(latest.get());
}

} // namespace kalmo
