#pragma once

// A small live show on virtual time with every kind of source a show file names, the
// project manager wired to it, and stand-ins for the MIDI receiver, the music playlist
// and the output displays.

#include "../mixer/MixerFakes.h"
#include "../sources/CaptureFakes.h"
#include "../sources/FakeMediaPlayer.h"
#include "../sources/MediaFixtures.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "project/ProjectMIDIBindings.h"
#include "project/ProjectManager.h"
#include "project/ProjectMusicPlaylist.h"
#include "project/ProjectOutputScreens.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/CaptureRegistry.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "sources/StillImageInput.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <linux/videodev2.h>
#include <thread>

namespace kalmo::test {

class FakeMIDIBindings final : public ProjectMIDIBindings {
public:
    MIDIBindingTables tablesToSave() const override { return tables; }
    void restoreTables(const MIDIBindingTables& t) override {
        // Filtering comes after the copy and before observers are told, so they and a later save
        // see only the kept actions: restoring "noSuchAction" beside one other action leaves one
        // entry.
        tables = t;
        // Actions this receiver does not know are dropped, as the real one drops them.
        std::erase_if(tables.actionBindings, [](const auto& e) { return e.first == QLatin1String("noSuchAction"); });
        ++restores;
        notify();
    }
    // The caller owns the observation through the returned token, as the list holds only a weak
    // reference. Letting the token go ends the calls; its expired entry stays in the list and is
    // skipped.
    std::shared_ptr<void> observeTables(std::function<void()> onChange) override {
        auto token = std::make_shared<std::function<void()>>(std::move(onChange));
        observers.push_back(token);
        return token;
    }
    // Tests that change the tables directly call this themselves, since assigning the field tells
    // nobody. The lock keeps a callback alive while it runs, even if it drops its own token. A
    // callback must not add an observer, because that could reallocate the list being walked.
    void notify() {
        for (const auto& w : observers)
            if (auto f = w.lock()) (*f)();
    }
    MIDIBindingTables tables;
    int restores = 0;
    std::vector<std::weak_ptr<std::function<void()>>> observers;
};

class FakeProjectMusic final : public ProjectMusicPlaylist {
public:
    std::vector<Track> tracksToSave() const override { return tracks; }
    Mode modeToSave() const override { return mode; }
    void restore(Mode m, const std::vector<Track>& t, std::optional<QUuid> selected) override {
        mode = m;
        tracks = t;
        selection = selected;
        ++restores;
    }
    // The callback is discarded, so changing the tracks or the mode here announces nothing.
    std::shared_ptr<void> observePlaylist(std::function<void()>) override { return nullptr; }
    std::vector<Track> tracks;
    Mode mode = Mode::playlist;
    // Written by a restore only; neither of the two save methods reports it.
    std::optional<QUuid> selection;
    int restores = 0;
};

class FakeOutputScreens final : public ProjectOutputScreens {
public:
    std::map<qint64, QString> screenAssignmentsToSave() const override { return assigned; }
    // A name that is not among the displays changes nothing, and an earlier assignment stays:
    // output 1 on "Studio Left", then given "Gone", is still on "Studio Left". One display may be
    // assigned to several outputs.
    void assignScreen(qint64 output, const QString& name) override {
        if (std::find(displays.begin(), displays.end(), name) == displays.end()) return;
        assigned[output] = name;
    }
    std::shared_ptr<void> observeAssignments(std::function<void()>) override { return nullptr; }
    std::vector<QString> displays{QStringLiteral("Studio Left"), QStringLiteral("Studio Right")};
    std::map<qint64, QString> assigned;
};

inline v4l2_capability cameraCapability(const char* card) {
    return capabilityRecord(card, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS, V4L2_CAP_VIDEO_CAPTURE);
}

// Declaration order matters: members are built from the top and destroyed from the bottom. The
// mixer needs the router, scheduler and settings above it, and the project manager goes before the
// managers it was given pointers to. Callbacks made here capture the rig's address, so a rig must
// stay where it was built.
struct ProjectRig {
    ManualScheduler scheduler;
    MemorySettings settings;
    std::shared_ptr<FakeAudioRouter> router = std::make_shared<FakeAudioRouter>();
    MixerState mixer{router, nullptr, scheduler, settings};

    std::shared_ptr<FakeProbe::Answers> cameras = std::make_shared<FakeProbe::Answers>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<CaptureRegistry> registry;
    std::unique_ptr<CaptureInputManager> captureManager;
    // Read afresh at each poll, so a test can change the names and poll again to make a source
    // come or go.
    std::vector<std::string> ndiNames{"STUDIO (Cam A)", "STUDIO (Cam B)"};
    std::vector<std::string> omtNames{"STUDIO (Slides)"};
    std::unique_ptr<NDIInputManager> ndiManager;
    std::unique_ptr<OMTInputManager> omtManager;
    // Points into the backend that the audio engine owns, and is valid only as long as that
    // engine.
    NullAudioBackend* audioBackend = nullptr;
    std::unique_ptr<AudioEngine> audioEngine;
    std::unique_ptr<AudioInputManager> audioInputs;

    std::shared_ptr<FakeMIDIBindings> midi = std::make_shared<FakeMIDIBindings>();
    std::shared_ptr<FakeProjectMusic> music = std::make_shared<FakeProjectMusic>();
    std::shared_ptr<FakeOutputScreens> screens = std::make_shared<FakeOutputScreens>();
    // Paths in the order the project manager asked for them. Inputs made by addMedia do not pass
    // through here.
    std::vector<QString> openedMedia;
    std::unique_ptr<ProjectManager> project;

    QTemporaryDir dir;

    ProjectRig() {
        cameras->nodes[QStringLiteral("/dev/video0")] = cameraCapability("Desk Cam");
        cameras->links.push_back({QStringLiteral("/dev/v4l/by-id/usb-Desk_Cam-video-index0"),
                                  QStringLiteral("/dev/video0")});
        // Each source the registry makes shares the one camera, so a test can steer them all
        // through it.
        registry = std::make_shared<CaptureRegistry>([cam = camera] { return std::make_unique<FakeSource>(cam); });
        captureManager = std::make_unique<CaptureInputManager>(scheduler, std::make_unique<FakeProbe>(cameras),
                                                               std::make_unique<FakeMonitor>(
                                                                   std::make_shared<FakeMonitor::State>()),
                                                               registry);
        captureManager->refreshDevices();
        ndiManager = std::make_unique<NDIInputManager>(scheduler, nullptr, nullptr,
                                                       [this](const ndi::Finder&) { return ndiNames; });
        ndiManager->start();
        // Polling now lets a test use the sources straight away, without moving the clock.
        ndiManager->pollSources();
        omtManager = std::make_unique<OMTInputManager>(scheduler, nullptr, nullptr, [this] { return omtNames; });
        omtManager->start();
        auto backend = std::make_unique<NullAudioBackend>();
        // Taken before the move below, which leaves the local pointer empty.
        audioBackend = backend.get();
        audioBackend->setDevices({}, {AudioDeviceInfo{QStringLiteral("mic-1"), QStringLiteral("Desk Mic"),
                                                      QStringLiteral("uid-mic-1")}});
        audioEngine = std::make_unique<AudioEngine>(std::move(backend));
        audioInputs = std::make_unique<AudioInputManager>(*audioEngine, scheduler);
        audioInputs->refreshDevices();

        project = std::make_unique<ProjectManager>(
            [this](const QString& path) {
                openedMedia.push_back(path);
                return std::make_shared<MediaFileInput>(path, std::make_unique<FakeMediaPlayer>(path), scheduler);
            },
            scheduler);
        attach();
    }
    ~ProjectRig() {
        // Inputs go before the managers that made them.
        mixer.setScenes({});
        // Walks a copy, because removing an input changes the mixer's own list.
        for (const InputRef& in : InputList(mixer.inputs())) mixer.removeInput(in->id());
        ndiManager->stop();
        omtManager->stop();
    }

    // Every new project manager needs this before use, as a recall with no mixer set is refused.
    void attach() {
        project->setMixer(&mixer);
        project->setCaptureManager(captureManager.get());
        project->setNDIManager(ndiManager.get());
        project->setOMTManager(omtManager.get());
        project->setAudioInputManager(audioInputs.get());
        project->setOutputScreens(screens);
        project->setMIDIBindings(midi);
        project->setMusicPlaylist(music);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // A small real file with `bytes` in it.
    QString writeFile(const QString& name, const QByteArray& bytes = "clip") const {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return p;
    }
    // A real media file at `name`: a copy of one of the tests' media fixtures (by
    // default the 3 s clip with picture and sound).
    QString writeMedia(const QString& name, const QString& fixture = MediaFixtures::get().counterH264) const {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        // QFile::copy does not overwrite, so an older file of that name has to go first.
        QFile::remove(p);
        QFile::copy(fixture, p);
        return p;
    }
    // Recalled video files get the real player from here on, which opens its file on
    // its own thread and fails on one that does not play.
    void useRealPlayers() {
        // Replaces the manager, so its current path, turn budget and signal connections are lost:
        // call this before connecting. Inputs already in the show keep their players.
        project = std::make_unique<ProjectManager>(
            [this](const QString& p) {
                openedMedia.push_back(p);
                return MediaFileInput::open(p, scheduler);
            },
            scheduler);
        attach();
    }
    // Waits until every real player in the show has opened (or refused) its file, and
    // lets the show hear of it.
    void settleMedia() {
        // Both casts filter, so stills, cameras and files on fake players are passed over.
        for (const InputRef& in : InputList(mixer.inputs()))
            if (auto* media = in->as<MediaFileInput>())
                if (auto* player = dynamic_cast<FfmpegMediaPlayer*>(&media->player())) player->settle();
        scheduler.runPending();
    }
    QString writePNG(const QString& name, const QColor& colour = Qt::red) const {
        // The format keeps alpha, so a colour such as (0, 0, 255, 128) stays half transparent in
        // the file.
        QImage image(8, 6, QImage::Format_ARGB32);
        image.fill(colour);
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        image.save(p, "png");
        return p;
    }

    InputRef add(const std::shared_ptr<InputSource>& source) {
        auto ref = std::make_shared<AnyInputSource>(source);
        mixer.addInput(ref);
        return ref;
    }
    // Returns the same object the mixer holds, so naming it afterwards renames the input in the
    // show.
    std::shared_ptr<MediaFileInput> addMedia(const QString& path) {
        auto media = std::make_shared<MediaFileInput>(path, std::make_unique<FakeMediaPlayer>(path), scheduler);
        add(media);
        return media;
    }
    InputRef inputAt(std::size_t i) const { return mixer.inputs().at(i); }
    QStringList kinds() const {
        QStringList out;
        for (const InputRef& in : mixer.inputs()) out << toRaw(in->base()->kind());
        return out;
    }
    QStringList names() const {
        QStringList out;
        for (const InputRef& in : mixer.inputs()) out << in->base()->name();
        return out;
    }
    QByteArray read(const QString& p) const {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Writes `text` as a show file and recalls it.
    void loadText(const QString& name, const QByteArray& text) {
        writeFile(name, text);
        project->load(path(name));
    }
};

// Runs the main thread's turns (posted work, and the timers that fall due) until `done`,
// while workers read; false after 20 s.
inline bool runTurnsUntil(ProjectRig& r, const std::function<bool()>& done) {
    // Measured in real time, since workers do not follow the virtual clock. That clock still moves
    // by one turn gap per pass, so a running fade advances too. The condition is tested before the
    // deadline, so a last pass that succeeds late still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        r.scheduler.advance(ProjectManager::turnGap);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace kalmo::test
