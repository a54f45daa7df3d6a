#include "ProjectTestSupport.h"

#include "core/UuidText.h"
#include "project/ProjectError.h"
#include "sources/MissingSourceInput.h"

#include <QDirIterator>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Everything of an input a show file keeps, for comparing shows field by field.
struct InputFacts {
    QString kind;
    QString name;
    bool muted = false;
    QString locator;
    std::optional<double> markIn;
    std::optional<double> markOut;
    bool operator==(const InputFacts&) const = default;
};

SavedSourceIdentifiers cameraIdentifier(const QString& uid) {
    SavedSourceIdentifiers ids;
    ids.deviceUniqueID = uid;
    return ids;
}

InputFacts factsOf(const InputRef& in) {
    InputFacts f;
    InputSource* base = in->base().get();
    f.kind = toRaw(base->kind());
    f.name = base->name();
    f.muted = base->isMuted();
    if (auto* cam = qobject_cast<CaptureDeviceInput*>(base)) f.locator = cam->device().uniqueID;
    if (auto* ndi = qobject_cast<NDIStreamInput*>(base)) f.locator = ndi->ndiSourceName();
    if (auto* omt = qobject_cast<OMTStreamInput*>(base)) f.locator = omt->omtAddress();
    if (auto* dev = qobject_cast<AudioDeviceInput*>(base)) f.locator = dev->device().uid;
    if (auto* media = qobject_cast<MediaFileInput*>(base)) {
        // A copy has another path: the file's bytes are what must be the same.
        QFile file(media->filePath());
        file.open(QIODevice::ReadOnly);
        f.locator = QString::fromUtf8(file.readAll());
        f.markIn = media->markIn();
        f.markOut = media->markOut();
    }
    if (auto* still = qobject_cast<StillImageInput*>(base))
        f.locator = QStringLiteral("%1x%2 %3")
                        .arg(still->image().width())
                        .arg(still->image().height())
                        .arg(still->image().pixelColor(0, 0).name(QColor::HexArgb));
    if (auto* missing = qobject_cast<MissingSourceInput*>(base))
        f.locator = missing->originalKindText() + ":" + missing->identifiers().deviceUniqueID.value_or("");
    return f;
}

// The mixer's state that a show file keeps, with every input reference turned into the
// input's strip position, so shows with new identities compare equal.
struct ShowFacts {
    std::vector<InputFacts> inputs;
    std::optional<qint64> preview, program;
    double defaultFade = 0;
    std::map<qint64, qint64> routing;
    std::map<qint64, QString> aspect;
    std::map<qint64, float> gains;
    QString canvas, rate, dual;
    std::vector<QString> pips;
    std::vector<QString> scenes;
    std::vector<std::optional<qint64>> dsk;
    std::map<qint64, QString> buses;
    std::map<qint64, bool> ndi, omt;
    bool hx = false;
    bool operator==(const ShowFacts&) const = default;
};

ShowFacts factsOf(const MixerState& m) {
    ShowFacts s;
    const auto pos = [&](const std::optional<QUuid>& id) -> std::optional<qint64> {
        if (!id) return std::nullopt;
        return m.inputNumber(*id);
    };
    for (const InputRef& in : m.inputs()) s.inputs.push_back(factsOf(in));
    s.preview = pos(m.previewInputID());
    s.program = pos(m.programInputID());
    s.defaultFade = m.defaultFadeDuration();
    for (const auto& [n, id] : m.outputRouting()) s.routing[n] = pos(id).value_or(-1);
    for (const auto& [id, mode] : m.thumbnailAspectModes()) s.aspect[pos(id).value_or(-1)] = toRaw(mode);
    for (const auto& [id, g] : m.faderGains()) s.gains[pos(id).value_or(-1)] = g;
    s.canvas = toRaw(m.canvasMode());
    s.rate = toRaw(m.frameRate());
    s.dual = toRaw(m.dual4KOutputResolution());
    const auto pipText = [&](const PictureInPictureConfig& p) {
        return QStringLiteral("%1 %2 %3,%4 %5x%6 crop %7 %8 %9 %10 key %11 %12 border %13")
            .arg(pos(p.inputID).value_or(0))
            .arg(p.isEnabled)
            .arg(p.centerX)
            .arg(p.centerY)
            .arg(p.width)
            .arg(p.height)
            .arg(p.cropLeft)
            .arg(p.cropRight)
            .arg(p.cropTop)
            .arg(p.cropBottom)
            .arg(p.keying.isEnabled)
            .arg(p.keying.tolerance)
            .arg(p.showBorder);
    };
    for (const auto& p : m.pictureInPictures()) s.pips.push_back(pipText(p));
    for (const MixerScene& sc : m.scenes()) {
        QString t = QStringLiteral("%1 %2 in %3 fade %4 key %5")
                        .arg(uuidText(sc.id), sc.name)
                        .arg(pos(sc.inputID).value_or(0))
                        .arg(sc.fadeDuration)
                        .arg(sc.keying.colorRed);
        if (sc.pictureInPictures)
            for (const auto& p : *sc.pictureInPictures) t += " | " + pipText(p);
        if (sc.dskInputIDs)
            for (const auto& id : *sc.dskInputIDs) t += QStringLiteral(" dsk %1").arg(pos(id).value_or(0));
        s.scenes.push_back(t);
    }
    for (const auto& id : m.dskInputIDs()) s.dsk.push_back(pos(id));
    for (const auto& [n, b] : m.outputBusSelections()) s.buses[n] = toRaw(b);
    s.ndi = m.outputNDIEnabled();
    s.omt = m.outputOMTEnabled();
    s.hx = m.ndiUseHX();
    return s;
}

// A show built from every kind of input, with every part of the mixer in use.
void buildFullShow(ProjectRig& r) {
    r.add(r.captureManager->devices().at(0));                                  // 1 camera
    r.add(r.ndiManager->sources().at(1));                                      // 2 NDI
    r.add(r.omtManager->sources().at(0));                                      // 3 OMT
    auto clip = r.addMedia(r.writeFile("footage/intro.mov", "movie bytes"));   // 4 video
    clip->setName("Opening");
    clip->setMarkIn(1.5);
    clip->setMarkOut(12.25);
    r.add(StillImageInput::fromFile(r.writePNG("art/logo.png")));              // 5 still with a file
    r.add(StillImageInput::colorCard("Black", Qt::black));                     // 6 colour card
    r.add(r.audioInputs->devices().at(0));                                     // 7 audio device
    r.add(std::make_shared<MissingSourceInput>("Old Cam", "captureDevice",     // 8 placeholder
                                               cameraIdentifier("usb-old-cam")));
    MixerState& m = r.mixer;
    const auto id = [&](int n) { return r.inputAt(n - 1)->id(); };
    m.setPreviewInputID(id(2));
    m.setProgramInputID(id(4));
    m.setDefaultFadeDuration(0.75);
    m.setOutputRouting(2, id(5));
    m.setThumbnailAspectModes({{id(1), ThumbnailAspectMode::fill}, {id(7), ThumbnailAspectMode::crop}});
    m.setFaderGain(0.8f, id(4));
    m.setFaderGain(2.5f, id(7));
    m.setInputMuted(true, id(3));
    m.setInputMuted(true, id(7));
    m.setCanvasMode(CanvasMode::dual4k);
    m.setFrameRate(FrameRate::p29_97);
    m.setDual4KOutputResolution(Dual4KOutputResolution::full2x4K);
    m.setOutputBusSelections({{1, OutputBusSelection::wideLeft}, {4, OutputBusSelection::dsk2}});
    m.setOutputNDIEnabled({{1, true}, {3, false}});
    m.setOutputOMTEnabled({{2, true}});
    m.setNdiUseHX(true);
    m.setDskInputIDs({std::nullopt, id(6)});
    auto pips = m.pictureInPictures();
    pips[0].inputID = id(1);
    pips[0].isEnabled = true;
    pips[0].cropLeft = 0.1;
    pips[0].keying.isEnabled = true;
    pips[0].keying.tolerance = 0.4;
    pips[3].showBorder = false;
    pips[3].centerX = 0.33;
    m.setPictureInPictures(pips);
    const QUuid s1 = m.addScene("Interview");
    auto scenes = m.scenes();
    scenes[0].inputID = id(1);
    scenes[0].fadeDuration = 1.25;
    scenes[0].keying.colorRed = 0.5;
    scenes[0].pictureInPictures = pips;
    scenes[0].dskInputIDs = std::vector<std::optional<QUuid>>{id(6), std::nullopt};
    m.setScenes(scenes);
    m.addScene("Wide");
    (void)s1;
}

} // namespace

TEST(ProjectRoundTrip, AShowOfEveryInputKindComesBackFieldByField) {
    ProjectRig r;
    buildFullShow(r);
    r.screens->assigned = {{1, "Studio Left"}};
    const ProjectMIDITrigger note{ProjectMIDITrigger::Kind::noteOn, 0, 36};
    r.midi->tables.bindings[r.inputAt(0)->id()] = note;
    r.midi->tables.actionBindings["cut"] = {ProjectMIDITrigger::Kind::controlChange, 15, 127};
    r.midi->tables.sceneBindings[r.mixer.scenes()[0].id] = note;
    r.midi->tables.faderBinding = ProjectMIDITrigger{ProjectMIDITrigger::Kind::controlChange, 0, 7};
    r.midi->tables.pipToggleBindings[5] = note;
    r.midi->tables.pipMixPositionBindings[8] = note;
    const QString bed = r.writeFile("music/bed.wav", "wav");
    r.music->tracks = {{QUuid::createUuid(), bed, "Walk-in music"}};
    r.music->mode = ProjectMusicPlaylist::Mode::single;
    {
        auto scenes = r.mixer.scenes();
        scenes[1].musicTrackID = r.music->tracks[0].id;
        r.mixer.setScenes(scenes);
    }

    const ShowFacts before = factsOf(r.mixer);
    const MIDIBindingTables midiBefore = r.midi->tables;
    const QString show = r.path("shows/Show.json");
    QDir().mkpath(r.path("shows"));
    r.project->save(show, true);
    EXPECT_EQ(r.project->currentProjectPath(), show);

    r.project->newShow();
    ASSERT_TRUE(r.mixer.inputs().empty());
    r.screens->assigned.clear();
    r.midi->tables = {};

    r.project->load(show);
    EXPECT_EQ(factsOf(r.mixer), before);
    // Copies were loaded from the media folder, under the operator's names.
    const QString media = r.path("shows/Show Media");
    EXPECT_EQ(r.openedMedia.back(), media + "/Opening.mov");
    EXPECT_EQ(qobject_cast<StillImageInput*>(r.inputAt(5)->base().get())->sourceURL()->toLocalFile(),
              media + "/Black.png");
    // Cameras and network sources are the managers' own inputs again.
    EXPECT_EQ(r.inputAt(0)->base(), r.captureManager->devices().at(0));
    EXPECT_EQ(r.inputAt(1)->base(), r.ndiManager->sources().at(1));
    EXPECT_EQ(r.inputAt(6)->base(), r.audioInputs->devices().at(0)) << "the audio device is back";
    // The MIDI tables point at the restored inputs and the same scene.
    MIDIBindingTables expected = midiBefore;
    expected.bindings = {{r.inputAt(0)->id(), note}};
    EXPECT_EQ(r.midi->tables, expected);
    EXPECT_EQ(r.screens->assigned, (std::map<qint64, QString>{{1, "Studio Left"}}));
    ASSERT_EQ(r.music->tracks.size(), 1u);
    EXPECT_EQ(r.music->tracks[0].name, "Walk-in music") << "the operator's name, not the file's";
    EXPECT_EQ(r.music->tracks[0].filePath, media + "/Walk-in music.wav");
    EXPECT_EQ(r.music->mode, ProjectMusicPlaylist::Mode::single);
    EXPECT_EQ(r.music->selection, r.music->tracks[0].id);
    EXPECT_EQ(r.mixer.scenes()[1].musicTrackID, r.music->tracks[0].id);
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_FALSE(r.project->hasUnsavedChanges());

    // Loading the same file again gives the same show.
    r.project->load(show);
    EXPECT_EQ(factsOf(r.mixer), before);
}

TEST(ProjectRoundTrip, SavingAgainWithCopiesCopiesNothingTwice) {
    ProjectRig r;
    r.addMedia(r.writeFile("footage/intro.mov", "movie"))->setName("Clip");
    r.add(StillImageInput::fromFile(r.writePNG("art/logo.png")));
    r.add(StillImageInput::colorCard("Black", Qt::black));
    const QStringList files{"Black.png", "Clip.mov", "logo.png"};
    const QString show = r.path("Show.json");
    const QString media = r.path("Show Media");
    r.project->save(show, true);
    r.project->save(show, true);
    EXPECT_EQ(QDir(media).entryList(QDir::Files), files);
    // Recalled from the copies, saved again: still the same files.
    r.project->load(show);
    r.project->save(show, r.project->currentProjectIncludesMediaCopies());
    EXPECT_EQ(QDir(media).entryList(QDir::Files), files);
    // Saved as another show, the copies go into that show's own folder.
    r.project->save(r.path("Other.json"), true);
    EXPECT_EQ(QDir(r.path("Other Media")).entryList(QDir::Files), files);
}

TEST(ProjectSave, WritesKeysAsUpperCaseUUIDsAndOnlyThePathOfEachFile) {
    ProjectRig r;
    auto clip = r.addMedia(r.writeFile("intro.mov"));
    r.add(StillImageInput::colorCard("Black", Qt::black));
    r.mixer.setOutputRouting(2, clip->id());
    r.mixer.setDskInputIDs({std::nullopt, clip->id()});
    r.project->save(r.path("Show.json"), false);
    const KalmoProjectFile f = KalmoProjectFile::decode(r.read(r.path("Show.json")));
    const QString key = uuidText(clip->id());
    EXPECT_EQ(key, key.toUpper());
    EXPECT_EQ(f.inputs[0].key, key);
    EXPECT_EQ(f.inputs[0].mediaAbsolutePath, r.path("intro.mov"));
    EXPECT_FALSE(f.inputs[0].mediaRelativePath);
    EXPECT_EQ(f.inputs[1].mediaRelativePath, "Black.png") << "a colour card has no file: it gets one";
    EXPECT_FALSE(f.inputs[1].mediaAbsolutePath);
    EXPECT_EQ(f.outputRouting, (SavedTextMap{{"2", key}}));
    EXPECT_EQ(f.dskInputKeys, (SavedKeyList{std::nullopt, key}));
    EXPECT_FALSE(f.previewKey);
    EXPECT_FALSE(f.programKey);
    EXPECT_FALSE(f.midiFaderBinding);
    EXPECT_TRUE(f.midiPreviewBindings && f.scenes && f.pictureInPictures && f.faderGains && f.musicPlaylist)
        << "every collection written, empty or not";
    EXPECT_FALSE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_EQ(QDir(r.path("Show Media")).entryList(QDir::Files), QStringList{"Black.png"});
}

TEST(ProjectSave, PartsMissingFromTheApplicationAreSavedAsNothing) {
    ProjectRig r;
    r.project = std::make_unique<ProjectManager>(nullptr);
    r.project->setMixer(&r.mixer);  // no MIDI, no music, no displays in this application
    r.project->save(r.path("Show.json"), false);
    const KalmoProjectFile f = KalmoProjectFile::decode(r.read(r.path("Show.json")));
    EXPECT_TRUE(f.midiInputBindings.empty());
    EXPECT_TRUE(f.screenAssignments.empty());
    EXPECT_FALSE(f.musicPlaylist) << "no playlist is invented, so a recall leaves the playlist alone";
}

TEST(ProjectSave, FailsWithoutItsPartsAndKeepsTheCurrentProject) {
    ProjectRig r;
    r.project->save(r.path("First.json"), false);
    r.midi.reset();  // the MIDI receiver has gone
    try {
        r.project->save(r.path("Second.json"), true);
        ADD_FAILURE() << "saved";
    } catch (const ProjectError& e) {
        EXPECT_EQ(e.kind(), ProjectError::Kind::notAttached);
        EXPECT_EQ(e.description(), QString::fromUtf8("Kalmo isn't ready yet \u2014 try again in a moment."));
    }
    EXPECT_FALSE(QFile::exists(r.path("Second.json")));
    EXPECT_EQ(r.project->currentProjectPath(), r.path("First.json"));
    EXPECT_FALSE(r.project->currentProjectIncludesMediaCopies());
    ProjectManager fresh(nullptr);
    EXPECT_THROW(fresh.save(r.path("Third.json"), false), ProjectError) << "before the references";
    EXPECT_THROW(fresh.newShow(), ProjectError);
    EXPECT_THROW(fresh.load(r.path("First.json")), ProjectError);
}

TEST(ProjectSave, AFailedWriteLeavesThePreviousFileAsItWas) {
    ProjectRig r;
    for (int i = 0; i < 40; ++i)
        r.add(std::make_shared<MissingSourceInput>(QStringLiteral("Camera %1").arg(i), "captureDevice",
                                                   cameraIdentifier(QStringLiteral("usb-camera-%1").arg(i))));
    const QString show = r.path("Show.json");
    r.writeFile("Show.json", "previous show");
    r.project->save(r.path("Elsewhere.json"), false);

    // A full disk: the file system refuses every byte past a small size.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<QString> failure;
    try {
        r.project->save(show, false);
    } catch (const FileSystemError& e) {
        failure = e.description();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(failure) << "the save reported success";
    EXPECT_TRUE(failure->contains("Show.json")) << failure->toStdString();
    EXPECT_NE(*failure, ProjectError::descriptionOf(ProjectError::Kind::decodeFailed));
    EXPECT_EQ(r.read(show), "previous show");
    EXPECT_EQ(r.project->currentProjectPath(), r.path("Elsewhere.json"));
    const QStringList left = QDir(r.dir.path()).entryList({"Show.json*"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"Show.json"}) << "no half-written file stays behind";

    // A folder that cannot be written in: a path through a file, or through nothing.
    EXPECT_THROW(r.project->save(r.path("Show.json/inner.json"), false), FileSystemError);
    EXPECT_THROW(r.project->save(r.path("no such folder/Show.json"), false), FileSystemError);
    if (geteuid() != 0) {
        QDir().mkpath(r.path("locked"));
        QFile::setPermissions(r.path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_THROW(r.project->save(r.path("locked/Show.json"), false), FileSystemError);
    }
    EXPECT_EQ(r.project->currentProjectPath(), r.path("Elsewhere.json"));
}

TEST(ProjectSave, AMediaFileThatIsGoneStopsTheSaveWithCopies) {
    ProjectRig r;
    r.addMedia(r.writeFile("a.mov"))->setName("First");
    r.addMedia(r.path("gone.mov"));
    r.writeFile("Show.json", "previous");
    EXPECT_THROW(r.project->save(r.path("Show.json"), true), FileSystemError);
    EXPECT_EQ(r.read(r.path("Show.json")), "previous");
    EXPECT_EQ(QDir(r.path("Show Media")).entryList(QDir::Files), QStringList{"First.mov"})
        << "copies made before the failure stay";
    // Without copies nothing is read, so the save goes through.
    EXPECT_NO_THROW(r.project->save(r.path("Show.json"), false));
}

TEST(NewShow, ResetsTheShowAndKeepsWhatNoFileHolds) {
    ProjectRig r;
    buildFullShow(r);
    r.music->tracks = {{QUuid::createUuid(), r.writeFile("bed.wav"), "Bed"}};
    r.midi->tables.actionBindings["fade"] = {};
    r.project->save(r.path("Show.json"), false);
    auto dskTimers = r.mixer.dskTimerEnabled();
    dskTimers[0] = true;
    r.mixer.setDskTimerEnabled(dskTimers);

    r.project->newShow();
    const MixerState& m = r.mixer;
    EXPECT_TRUE(m.inputs().empty());
    EXPECT_TRUE(m.scenes().empty());
    EXPECT_TRUE(m.outputRouting().empty());
    EXPECT_TRUE(m.outputBusSelections().empty());
    EXPECT_TRUE(m.outputNDIEnabled().empty());
    EXPECT_EQ(m.dskInputIDs(), (DskInputList{std::nullopt, std::nullopt}));
    EXPECT_EQ(m.defaultFadeDuration(), 2.0);
    EXPECT_EQ(m.canvasMode(), CanvasMode::hd);
    EXPECT_EQ(m.frameRate(), FrameRate::p25);
    EXPECT_EQ(m.dual4KOutputResolution(), Dual4KOutputResolution::standard4K);
    auto defaults = MixerState::defaultPictureInPictures();
    auto pips = m.pictureInPictures();
    ASSERT_EQ(pips.size(), defaults.size());
    for (std::size_t i = 0; i < pips.size(); ++i) {
        pips[i].id = defaults[i].id;
        EXPECT_EQ(pips[i], defaults[i]) << "slot " << i + 1;
    }
    EXPECT_TRUE(r.midi->tables.actionBindings.empty());
    EXPECT_EQ(r.music->tracks.size(), 1u) << "the playlist is not in the blank show";
    EXPECT_TRUE(m.ndiUseHX()) << "nor is the HX switch";
    EXPECT_TRUE(m.dskTimerEnabled()[0]) << "nor are the DSK timers";
    EXPECT_FALSE(r.project->currentProjectPath());
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_FALSE(r.project->hasUnsavedChanges());
    QDirIterator left(QDir::tempPath(), {ProjectManager::newShowFilePrefix + "*"}, QDir::Files);
    EXPECT_FALSE(left.hasNext()) << "the blank show's file is gone";
}

TEST(ProjectManagerState, FollowsEachOperationAndTheShowsChanges) {
    // Made before the rig: the rig's end still announces a change, which must find it.
    std::vector<bool> announced;
    ProjectRig r;
    EXPECT_FALSE(r.project->currentProjectPath());
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_FALSE(r.project->hasUnsavedChanges());
    QObject::connect(r.project.get(), &ProjectManager::hasUnsavedChangesChanged,
                     [&](bool unsaved) { announced.push_back(unsaved); });

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    InputRef card;
    const Step changes[] = {
        {"an input added",
         [&] { card = r.add(std::make_shared<MissingSourceInput>("Card", "ndi", SavedSourceIdentifiers{})); }},
        {"an input renamed", [&] { card->base()->setName("Renamed"); }},
        {"an input muted", [&] { r.mixer.setInputMuted(true, card->id()); }},
        {"Preview", [&] { r.mixer.setPreviewInputID(card->id()); }},
        {"the fade duration", [&] { r.mixer.setDefaultFadeDuration(1.0); }},
        {"a scene", [&] { r.mixer.addScene("S"); }},
        {"a PIP slot",
         [&] {
             auto pips = r.mixer.pictureInPictures();
             pips[1].isEnabled = true;
             r.mixer.setPictureInPictures(pips);
         }},
        {"the frame rate", [&] { r.mixer.setFrameRate(FrameRate::p50); }},
        {"a MIDI table", [&] { r.midi->notify(); }},
    };
    for (const Step& s : changes) {
        r.project->save(r.path("Show.json"), false);
        ASSERT_FALSE(r.project->hasUnsavedChanges());
        s.change();
        EXPECT_TRUE(r.project->hasUnsavedChanges()) << s.what;
    }
    r.project->load(r.path("Show.json"));
    EXPECT_FALSE(r.project->hasUnsavedChanges()) << "a recalled show is as on file";
    EXPECT_EQ(r.project->currentProjectPath(), r.path("Show.json"));
    EXPECT_FALSE(r.project->currentProjectIncludesMediaCopies()) << "no media folder beside it";
    r.mixer.setCanvasMode(CanvasMode::uhd);
    r.project->newShow();
    EXPECT_FALSE(r.project->hasUnsavedChanges());
    EXPECT_GE(announced.size(), 2u);
    EXPECT_TRUE(announced.front());
    EXPECT_FALSE(announced.back());
}
