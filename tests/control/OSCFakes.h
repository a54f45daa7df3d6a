/*
 * Each fake answers queries from public fields that a test may set directly, and logs most
 * commands as short strings in a list, in call order, so a test can compare the exact sequence.
 * Observers are called synchronously through the shared registration helper. Writing a field
 * directly notifies nobody, so a test that changes one must set the value first and then call
 * notify on the matching list. Only the recorder's commands and the stream's setter do both.
 */
#pragma once

// Stand-ins for the targets that remote control drives.
#include "control/RemoteCountdownTimer.h"
#include "control/RemoteLowerThirds.h"
#include "control/RemoteMusicPlayer.h"
#include "control/RemotePTZFocus.h"
#include "control/RemoteRecorder.h"
#include "control/RemoteStream.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace kalmo::test {

// Observers registered through a subscription that lives while it is held.
class Observers {
public:
    RemoteSubscription add(std::function<void()> fn) {
        auto token = std::make_shared<std::function<void()>>(std::move(fn));
        // Only a weak reference is kept here, so the returned token decides how long the callback
        // lives.
        list_.push_back(token);
        return token;
    }
    // Calls run in order of registration. Locking keeps a callback alive until it returns, even if
    // it drops its own subscription, and entries whose token is gone are skipped.
    void notify() {
        for (const auto& weak : list_)
            if (auto fn = weak.lock()) (*fn)();
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> list_;
};

struct FakeRecorder final : RemoteRecorder {
    bool isRecording() const override { return recording; }
    // The flag changes before the notification, so an observer that reads the state back sees the
    // new value.
    void startRecording() override { recording = true; calls << "start"; changes.notify(); }
    void stopRecording() override { recording = false; calls << "stop"; changes.notify(); }
    bool recordProgramEnabled() const override { return recordProgram; }
    // Not logged in calls, and observers are notified even when the value stays the same.
    void setRecordProgramEnabled(bool on) override { recordProgram = on; changes.notify(); }
    RemoteSubscription observeState(std::function<void()> fn) override { return changes.add(std::move(fn)); }
    bool recording = false;
    bool recordProgram = true;
    QStringList calls;
    Observers changes;
};

struct FakeStream final : RemoteStream {
    StreamStatus status() const override { return current; }
    // Start and stop leave the status as it is; a test plays the stream's part by calling set.
    void startWithSavedSettings() override { calls << "start"; }
    void stop() override { calls << "stop"; }
    RemoteSubscription observeStatus(std::function<void()> fn) override { return changes.add(std::move(fn)); }
    void set(StreamStatus s) { current = s; changes.notify(); }
    StreamStatus current;
    QStringList calls;
    Observers changes;
};

struct FakeMusic final : RemoteMusicPlayer {
    std::vector<Track> tracks() const override { return list; }
    bool isPlaying() const override { return playing; }
    void start() override { calls << "start"; }
    // The number is written in its shortest form: 2.0 gives "fadeOutAndStop 2".
    void fadeOutAndStop(double d) override { calls << QStringLiteral("fadeOutAndStop %1").arg(d); }
    // Logs the position counted from 1, so the id of list[0] gives "playTrack 1". An id not in the
    // list logs nothing.
    void playTrack(const QUuid& id) override {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == id) calls << QStringLiteral("playTrack %1").arg(i + 1);
    }
    RemoteSubscription observeTracks(std::function<void()> fn) override { return trackChanges.add(std::move(fn)); }
    RemoteSubscription observeIsPlaying(std::function<void()> fn) override { return playingChanges.add(std::move(fn)); }
    std::vector<Track> list;
    bool playing = false;
    QStringList calls;
    Observers trackChanges, playingChanges;
};

struct FakeTimer final : RemoteCountdownTimer {
    std::vector<int> presetMinutes() const override { return presets; }
    bool isRunning() const override { return running; }
    void start() override { calls << "start"; }
    void stop() override { calls << "stop"; }
    // The slot is logged as received, without a check against presets.
    void startPreset(std::int64_t slot) override { calls << QStringLiteral("preset %1").arg(slot); }
    void setDisplayMode(DisplayMode m) override {
        // Any mode other than pip is logged as fullScreen.
        calls << (m == DisplayMode::pip ? QStringLiteral("pip") : QStringLiteral("fullScreen"));
    }
    RemoteSubscription observePresetMinutes(std::function<void()> fn) override { return presetChanges.add(std::move(fn)); }
    RemoteSubscription observeIsRunning(std::function<void()> fn) override { return runningChanges.add(std::move(fn)); }
    std::vector<int> presets{1, 2, 5, 10, 20, 30, 45, 60};
    bool running = false;
    QStringList calls;
    Observers presetChanges, runningChanges;
};

struct FakeFocus final : RemotePTZFocus {
    void focusNearStart() override { calls << "near"; }
    void focusFarStart() override { calls << "far"; }
    void focusStop() override { calls << "stop"; }
    void setAutoFocus(bool on) override { calls << (on ? "auto" : "manual"); }
    QStringList calls;
};

// Clip numbers are logged unchecked: with a count of 2, play(5) still logs "play 5".
struct FakeLowerThirds final : RemoteLowerThirds {
    std::size_t clipCount() const override { return count; }
    void play(std::size_t clip) override { calls << QStringLiteral("play %1").arg(clip); }
    void stop(std::size_t clip) override { calls << QStringLiteral("stop %1").arg(clip); }
    std::size_t count = 2;
    QStringList calls;
};

} // namespace kalmo::test
