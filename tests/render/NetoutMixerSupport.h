#pragma once

// A mixer on virtual time with audio-carrying inputs, and a captured log.

#include "mixer/MixerFakes.h"
#include "sources/AudioBufferQueues.h"
#include "sources/RecordableAudioSource.h"

#include <QtGlobal>
#include <mutex>

namespace kalmo::test {

// An input whose audio is whatever the test appends: a network input, an audio device
// or a media file, by kind.
class FakeAudioInput : public InputSource, public RecordableAudioSource {
    Q_OBJECT
public:
    FakeAudioInput(const QString& name, InputKind kind)
        : InputSource(QUuid::createUuid(), name, true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return true; }
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override { return queues.drain(consumer); }
    AudioBufferQueues queues;

private:
    InputKind kind_;
};

// A music-player-like contributor.
class FakeAudioSource final : public RecordableAudioSource {
public:
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override { return queues.drain(consumer); }
    AudioBufferQueues queues;
};

// Collects the log lines of one category while alive.
class LogCapture {
public:
    explicit LogCapture(QString category) : category_(std::move(category)) {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const QString& part) const {
        int n = 0;
        for (const auto& l : lines()) n += l.contains(part) ? 1 : 0;
        return n;
    }

private:
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        LogCapture* c = current();
        if (!c || !context.category || QString::fromLatin1(context.category) != c->category_) return;
        std::lock_guard lock(c->mutex_);
        c->lines_ << message;
    }
    QString category_;
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace kalmo::test
