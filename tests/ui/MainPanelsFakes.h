/*
 * Hand-driven substitutes for a recorder, a streamer and a level meter: a test sets their state
 * and the panel under test reads it back through the overridden interface. Each keeps its
 * observers by weak pointer, so a panel hears of changes for as long as it holds the token it got
 * on registering. A recorder field written directly tells nobody until changed() runs, whereas
 * set() on the other two stores and notifies in one step.
 */
#pragma once

#include "audio/AudioLevelMeter.h"
#include "record/Recorder.h"
#include "record/Streamer.h"

#include <QStringList>
#include <vector>

namespace kalmo::test {

// Calls every observer still held.
class ObserverList {
public:
    // The list keeps just a weak pointer, so the returned token owns the callable: dropping it
    // ends the subscription, and a caller that ignores it is never called.
    std::shared_ptr<void> add(std::function<void()> observer) {
        auto token = std::make_shared<std::function<void()>>(std::move(observer));
        observers_.push_back(token);
        return token;
    }
    void notify() {
        // A dropped token locks to null and is skipped; a live one is held while it runs, even if
        // the observer releases its own token meanwhile.
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) (*observer)();
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

// A recorder whose start succeeds or fails as the test says.
class FakeRecorder : public Recorder {
public:
    bool isRecording() const override { return recording; }
    double elapsed() const override { return elapsedSeconds; }
    RecordingFormat recordingFormat() const override { return format; }
    bool recordProgramEnabled() const override { return recordProgram; }
    QString startFailure() const override { return failure; }
    QString startFailureList() const override { return failureList; }
    FrameLosses frameLosses() const override { return losses; }
    std::vector<FileFrameLosses> frameLossesByFile() const override { return byFile; }
    bool isLosingFrames() const override { return losing; }
    void startRecording() override {
        calls << "start";
        // A refused start leaves the recording flag as it was and still notifies, so that a panel
        // can pick up the failure text. The text outlasts a stop and is cleared by the next start
        // that succeeds.
        if (refuseWith.isEmpty()) {
            recording = true;
            failure.clear();
        } else {
            failure = refuseWith;
        }
        changed();
    }
    void stopRecording() override {
        calls << "stop";
        recording = false;
        elapsedSeconds = 0;
        changed();
    }
    std::shared_ptr<void> observe(std::function<void()> observer) override { return observers.add(std::move(observer)); }
    void changed() { observers.notify(); }

    bool recording = false;
    double elapsedSeconds = 0;
    RecordingFormat format = RecordingFormat::proRes422;
    bool recordProgram = true;
    QString failure;
    QString failureList;
    FrameLosses losses;
    std::vector<FileFrameLosses> byFile;
    bool losing = false;
    QString refuseWith;
    // Start and stop requests in the order made, refused starts included.
    QStringList calls;
    ObserverList observers;
};

class FakeStreamer : public Streamer {
public:
    StreamStatus status() const override { return current; }
    double elapsed() const override { return elapsedSeconds; }
    void stop() override {
        ++stops;
        current = {};
        elapsedSeconds = 0;
        observers.notify();
    }
    std::shared_ptr<void> observe(std::function<void()> observer) override { return observers.add(std::move(observer)); }
    void set(StreamStatus::State state, double elapsed = 0) {
        current = {state, state == StreamStatus::State::error ? QStringLiteral("refused") : QString()};
        elapsedSeconds = elapsed;
        observers.notify();
    }

    FrameLosses frameLosses() const override { return losses; }
    bool isLosingFrames() const override { return losing; }
    bool isLinkTooSlow() const override { return linkTooSlow; }
    double soundSecondsLeftOut() const override { return soundLeftOut; }

    StreamStatus current;
    double elapsedSeconds = 0;
    int stops = 0;
    FrameLosses losses;
    bool losing = false;
    bool linkTooSlow = false;
    double soundLeftOut = 0;
    ObserverList observers;
};

class FakeLevelMeter : public AudioLevelMeter {
public:
    float level() const override { return value; }
    std::shared_ptr<void> observeLevel(std::function<void(float)> observer) override {
        auto token = std::make_shared<std::function<void(float)>>(std::move(observer));
        observers.push_back(token);
        return token;
    }
    // The value is stored before the observers run, so one that calls level() reads the number it
    // was handed. Registering alone delivers nothing.
    void set(float v) {
        value = v;
        for (const auto& weak : observers)
            if (auto o = weak.lock()) (*o)(v);
    }
    float value = 0;
    std::vector<std::weak_ptr<std::function<void(float)>>> observers;
};

} // namespace kalmo::test
