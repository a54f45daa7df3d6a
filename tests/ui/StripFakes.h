/*
 * StripFixture builds real managers on top of fakes held in its own fields, and env() packs
 * pointers and callbacks to them into one SourceEditEnvironment for the code under test. The
 * callbacks read the fixture's fields when they are called, so a test can change names, addresses
 * or the chosen file after construction. The environment owns none of this and must not be used
 * once the fixture is gone.
 */
#pragma once

// A mixer on virtual time with the strip's other peers: the managers of cameras, audio
// devices, NDI and OMT sources on fakes, recorders of the MIDI remaps and the ISO set,
// and the file chooser and alert the test answers.

#include "mixer/MixerMediaFakes.h"
#include "sources/CaptureFakes.h"

#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/CaptureRegistry.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "ui/strip/ISOArming.h"
#include "ui/strip/InputBindingRemapper.h"
#include "ui/strip/SourceEditEnvironment.h"

#include <QCoreApplication>
#include <QEvent>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalmo::test {

class FakeBindings final : public InputBindingRemapper {
public:
    void remapInputBindings(const QUuid& oldID, const QUuid& newID) override {
        remaps.emplace_back(oldID, newID);
    }
    std::vector<std::pair<QUuid, QUuid>> remaps;
};

class FakeISO final : public ISOArming {
public:
    std::set<QUuid> isoEnabledInputIDs() const override { return armed; }
    void toggleISO(const QUuid& id) override {
        // erase returns how many ids it removed, so an armed id is disarmed and an unarmed one is
        // inserted; the signal goes out either way.
        if (!armed.erase(id)) armed.insert(id);
        Q_EMIT isoEnabledInputIDsChanged();
    }
    std::set<QUuid> armed;
};

// Runs the deletions widgets asked for (closed popovers and sheets).
inline void runDeferredDeletes() {
    // A null receiver takes in the pending deletions of all objects of this thread, and they run
    // now, without waiting for an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class StripFixture : public MixerFixture {
protected:
    StripFixture() {
        auto backend = std::make_unique<NullAudioBackend>();
        // Kept before ownership moves into the engine, so that plugMicrophone can still reach the
        // backend; valid only while the backend lives.
        audioBackend = backend.get();
        engine = std::make_unique<AudioEngine>(std::move(backend));
        // The lambda holds its own shared pointer, so all sources the registry makes work on the
        // one camera that the test controls.
        registry = std::make_shared<CaptureRegistry>([cam = camera] { return std::make_unique<FakeSource>(cam); });
        captureManager = std::make_unique<CaptureInputManager>(
            scheduler, std::make_unique<FakeProbe>(probeAnswers),
            std::make_unique<FakeMonitor>(std::make_shared<FakeMonitor::State>()), registry);
        audioManager = std::make_unique<AudioInputManager>(*engine, scheduler);
        ndiManager = std::make_unique<NDIInputManager>(scheduler, nullptr, nullptr,
                                                       [this](const ndi::Finder&) { return ndiNames; });
        omtManager = std::make_unique<OMTInputManager>(scheduler, nullptr, nullptr,
                                                       [this] { return omtAddresses; });
    }
    ~StripFixture() override {
        // Widgets waiting for deletion may still use the managers, so they go first, while the
        // fixture's members are all alive.
        runDeferredDeletes();
        ndiManager->stop();
        omtManager->stop();
        registry->drain();
    }

    SourceEditEnvironment env() {
        SourceEditEnvironment e;
        e.mixer = mixer.get();
        e.captureManager = captureManager.get();
        e.audioInputManager = audioManager.get();
        e.ndiManager = ndiManager.get();
        e.omtManager = omtManager.get();
        e.midiBindings = &bindings;
        e.isoArming = &iso;
        e.scheduler = &scheduler;
        // Each call builds a separate input on its own fake player; the path is passed on without
        // a check here.
        e.openMediaFile = [this](const QString& path) -> std::shared_ptr<InputSource> {
            return std::make_shared<MediaFileInput>(path, std::make_unique<FakeMediaPlayer>(), scheduler);
        };
        // Answers at once with what the test put into chosenFile, which starts out without a
        // value.
        e.chooseFile = [this](QWidget*) { return chosenFile; };
        e.alert = [this](QWidget*, const QString& title, const QString& text) { alerts << title + ": " + text; };
        return e;
    }

    // A camera the capture listing finds at `node`.
    void plugCamera(const QString& node, const char* card) {
        // V4L2_CAP_DEVICE_CAPS says that the node's own capabilities are filled in too, so the
        // record carries the capture bit for the device as a whole and for this node.
        const uint32_t caps = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE;
        probeAnswers->nodes[node] = capabilityRecord(card, caps, V4L2_CAP_VIDEO_CAPTURE);
    }
    void plugMicrophone(const QString& id, const QString& name) {
        // The list grows with each call and is handed over whole, so microphones plugged earlier
        // stay listed.
        micList << AudioDeviceInfo{id, name, id};
        audioBackend->setDevices({}, micList);
    }

    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<FakeProbe::Answers> probeAnswers = std::make_shared<FakeProbe::Answers>();
    std::shared_ptr<CaptureRegistry> registry;
    NullAudioBackend* audioBackend = nullptr;
    std::unique_ptr<AudioEngine> engine;
    QList<AudioDeviceInfo> micList;
    std::unique_ptr<CaptureInputManager> captureManager;
    // Declared after engine and so destroyed before it, while the engine it was built on still
    // exists.
    std::unique_ptr<AudioInputManager> audioManager;
    std::vector<std::string> ndiNames;
    std::vector<std::string> omtAddresses;
    std::unique_ptr<NDIInputManager> ndiManager;
    std::unique_ptr<OMTInputManager> omtManager;
    FakeBindings bindings;
    FakeISO iso;
    std::optional<QString> chosenFile;
    QStringList alerts;
};

} // namespace kalmo::test
