/*
 * Stands in for the services around the console so that a test can script their answers and read
 * back what the console asked of them. Each fake keeps its answers and records in public fields,
 * and the fixture hands pointers to them to the console through one environment. Project saves and
 * recalls stay pending until the test ends them, while dialogs answer at once from queues and
 * music changes are announced to observers straight away.
 */
#pragma once

#include "control/OSCReceiver.h"
#include "mixer/MixerFakes.h"
#include "ui/ViewsFakes.h"
#include "ui/main/CommandNotifications.h"
#include "ui/main/ConsoleEnvironment.h"
#include "ui/main/ConsoleStartup.h"
#include "ui/main/ContentView.h"
#include "ui/main/MusicPlayerControls.h"
#include "ui/main/ProjectFileService.h"
#include "ui/main/ShowDialogs.h"
#include "ui/main/ToolWindowController.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QStringList>
#include <deque>

namespace kalmo::test {

// Records the start steps in the order they run, and whether the Escape monitor was
// there when each ran.
class SpyStartup : public ConsoleStartup {
public:
    // A test replaces this with a real check of the monitor; until then each step is recorded as
    // having run without it.
    std::function<bool()> escapeInstalled = [] { return false; };
    QStringList steps;
    // Grows together with steps, so entry i tells whether the monitor was there when steps[i] ran.
    std::vector<bool> escapeAtStep;

    void refreshCaptureDevices() override { log("captureDevices"); }
    void refreshAudioInputDevices() override { log("audioInputDevices"); }
    void startNDIDiscovery() override { log("ndi"); }
    void startOMTDiscovery() override { log("omt"); }
    void startOutputClock() override { log("outputClock"); }
    void refreshScreens() override { log("screens"); }
    void refreshAudioOutputDevices() override { log("audioOutputDevices"); }
    void startOSCListener() override { log("osc"); }
    void startMIDI() override { log("midi"); }
    void handProjectManagerReferences() override { log("projectManager"); }

private:
    void log(const QString& step) {
        steps << step;
        escapeAtStep.push_back(escapeInstalled());
    }
};

// Answers the panels and alerts from queues the test fills, and records each ask.
class FakeShowDialogs : public ShowDialogs {
public:
    // Answers are taken from the front. An empty queue gives no location, no show or a refusal, so
    // a question the test did not prepare for is never agreed to.
    std::deque<std::optional<ShowSaveChoice>> saveAnswers;
    std::deque<std::optional<QString>> recallAnswers;
    std::deque<bool> confirmAnswers;
    QStringList asked;  // "save", "recall", "confirm:<title>", "failure:<message>"
    std::vector<std::optional<QString>> errorWhileShown;
    // Called at the moment a failure is shown, so a test can see whether the error was still set
    // behind the alert or had already been cleared.
    std::function<std::optional<QString>()> currentError = [] { return std::nullopt; };

    std::optional<ShowSaveChoice> chooseSaveLocation(QWidget*) override {
        asked << QStringLiteral("save");
        return pop(saveAnswers, std::optional<ShowSaveChoice>());
    }
    std::optional<QString> chooseShowToRecall(QWidget*) override {
        asked << QStringLiteral("recall");
        return pop(recallAnswers, std::optional<QString>());
    }
    bool confirm(QWidget*, const ShowQuestion& q) override {
        asked << QStringLiteral("confirm:") + q.title;
        return pop(confirmAnswers, false);
    }
    void showFailure(QWidget*, const QString& message) override {
        asked << QStringLiteral("failure:") + message;
        // One entry is added for each failure shown, in the same order as the failure entries in
        // asked.
        errorWhileShown.push_back(currentError());
    }
    void showSaveNotice(QWidget*, const QString& message) override { asked << QStringLiteral("notice:") + message; }

private:
    template <typename T>
    static T pop(std::deque<T>& q, T fallback) {
        // The fallback is returned without touching the queue, since front() on an empty deque is
        // undefined.
        if (q.empty()) return fallback;
        T v = q.front();
        q.pop_front();
        return v;
    }
};

// Records calls; each operation fails with `failure` when it is set.
class FakeProjectFiles : public ProjectFileService {
public:
    std::optional<QString> path;
    bool includesMedia = true;
    bool unsaved = true;
    // A refused operation is still listed in calls, but its callback is not stored, so the caller
    // hears of the refusal through the return value alone.
    std::optional<QString> failure;
    std::optional<QString> busy;
    // Set: the keeper says so (as `busy`) from a save's start until it finishes.
    std::optional<QString> busyWhileSaving;
    QStringList calls;
    Finished finished;
    SaveFinished saveFinished;

    std::optional<QString> currentProjectPath() const override { return path; }
    Failure busyReason() const override { return busy; }
    bool currentProjectIncludesMediaCopies() const override { return includesMedia; }
    bool hasUnsavedChanges() const override { return unsaved; }
    // Returning nullopt means the save has started, not that it is done: the callback waits for
    // finish(). The path and the media choice change here already, and finish() does not take them
    // back if it reports a failure.
    Failure save(const QString& p, bool includeMedia, SaveFinished done) override {
        calls << QStringLiteral("save %1 %2").arg(p, includeMedia ? "media" : "nomedia");
        if (failure) return failure;
        path = p;
        includesMedia = includeMedia;
        saveFinished = std::move(done);
        // From here busyReason() reports the save until finish() clears it.
        if (busyWhileSaving) busy = busyWhileSaving;
        return std::nullopt;
    }
    // Leaves path as it was; a test that needs the recalled show to be the current one sets it.
    Failure load(const QString& p, Finished done) override {
        calls << QStringLiteral("load ") + p;
        if (failure) return failure;
        finished = std::move(done);
        return std::nullopt;
    }
    // Ends the save or recall under way, as the keeper does in a later turn; a save that
    // wrote the show may have a notice for the operator.
    void finish(const Failure& outcome = std::nullopt, const std::optional<QString>& notice = std::nullopt) {
        // Both callbacks are moved out and their fields emptied before either runs. A callback may
        // start another save or recall, and clearing the fields afterwards would throw away the
        // callback that it had just stored.
        Finished done = std::move(finished);
        finished = {};
        SaveFinished saved = std::move(saveFinished);
        saveFinished = {};
        // Cleared ahead of the callbacks, so code that asks for the busy reason from inside one
        // finds the save over. A busy reason the test set without busyWhileSaving is left alone.
        if (saved && busyWhileSaving) busy.reset();
        if (done) done(outcome);
        if (saved) saved(outcome, notice);
    }
    Failure newShow(Finished done) override {
        calls << QStringLiteral("newShow");
        if (failure) return failure;
        finished = std::move(done);
        return std::nullopt;
    }
};

class FakeMusicControls : public MusicPlayerControls {
public:
    bool playing = false;
    float vol = 0.5f;
    // Weak, so that this list does not keep a callback alive once its observer has let go of the
    // token.
    std::vector<std::weak_ptr<std::function<void()>>> observers;

    bool isPlaying() const override { return playing; }
    float volume() const override { return vol; }
    void setVolume(float v) override {
        vol = v;
        notify();
    }
    std::shared_ptr<void> observe(std::function<void()> onChange) override {
        // The token owns the callback. The caller has to keep it for as long as it wants to be
        // told of changes; dropping the last copy ends the observation.
        auto token = std::make_shared<std::function<void()>>(std::move(onChange));
        observers.push_back(token);
        return token;
    }
    void setPlaying(bool p) {
        playing = p;
        notify();
    }
    void notify() {
        // lock() gives nothing for a dropped token, which is passed over, and otherwise holds the
        // callback alive while it runs, even if it releases its own token.
        for (auto& o : observers)
            if (auto f = o.lock()) (*f)();
    }
};

class FakeToolWindow : public ToolWindowController {
public:
    int shown = 0;
    void show() override { ++shown; }
};

// A mixer, the output windows on one display, an OSC receiver and fakes of every
// service of the console.
class ConsoleFixture : public MixerFixture {
protected:
    ConsoleFixture() {
        // The list is filled before the refresh, because mainDisplay() takes the first available
        // screen and needs there to be one.
        displays.set({DisplayInfo{QStringLiteral("Main"), QStringLiteral("M"), QStringLiteral("1"),
                                  QRect(0, 0, 1920, 1080), QGuiApplication::primaryScreen()}});
        screens.refreshScreens();
    }

    // The environment holds plain pointers into this fixture, and its media factory captures the
    // fixture too, so whatever is built from it must not be used after the fixture is gone.
    ConsoleEnvironment environment() {
        ConsoleEnvironment env;
        env.mixer = mixer.get();
        env.scheduler = &scheduler;
        env.startup = &startup;
        env.outputController = &outputs;
        env.screenManager = &screens;
        env.oscReceiver = &osc;
        env.commands = &commands;
        env.dialogs = &dialogs;
        env.projectManager = &project;
        env.musicPlaylist = &music;
        env.pipWindowController = &pipWindow;
        env.mixerWindowController = &mixerWindow;
        // No file is opened: the path is noted and a fake input takes its place, named so that a
        // test can find it by droppedName().
        env.makeMediaFileInput = [this](const QString& path) -> std::shared_ptr<InputSource> {
            madeMedia << path;
            return std::make_shared<FakeInput>(droppedName(path));
        };
        return env;
    }

    // Keeps what follows the last slash: "/clips/a.mov" becomes "media:a.mov".
    static QString droppedName(const QString& path) { return QStringLiteral("media:") + path.section('/', -1); }

    std::uint32_t mainDisplay() const { return screens.availableScreens().front().id; }

    // The order matters from here on: the screen manager is built on the display list, and the
    // output windows on the screen manager.
    FakeDisplayList displays;
    ScreenSelectionManager screens{displays};
    OutputWindowController outputs{scheduler, screens};
    OSCReceiver osc{scheduler};
    CommandNotifications commands;
    SpyStartup startup;
    FakeShowDialogs dialogs;
    FakeProjectFiles project;
    FakeMusicControls music;
    FakeToolWindow pipWindow;
    FakeToolWindow mixerWindow;
    QStringList madeMedia;
};

} // namespace kalmo::test
