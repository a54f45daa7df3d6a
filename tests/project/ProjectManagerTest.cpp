/*
 * Drives a ProjectManager through a ProjectRig, which holds the mixer, the MIDI tables, the
 * playlist, the screens and a temporary folder. A test builds a show, saves it as JSON, then
 * either decodes that file to check its fields or loads it and compares the mixer with a snapshot
 * taken before. The failure tests check that a save that throws leaves the earlier file and the
 * current project path as they were. The last two follow the manager's own state: the blank show,
 * the current path, the media-copies flag and the unsaved-changes flag, which saving, loading and
 * newShow clear.
 */
#include "ShowFacts.h"

#include "core/UuidText.h"
#include "project/ProjectError.h"
#include "sources/MissingSourceInput.h"
#include "sources/FfmpegTool.h"

#include <QDirIterator>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

// Compares value snapshots rather than objects, since the inputs in the mixer after the load are
// not the ones that were saved. The order is fixed: fill the show, take the snapshots, save with
// copies, wipe, load. The media in the show is real footage that has to open again, hence the skip
// when FFmpeg cannot generate it.
TEST(ProjectRoundTrip, AShowOfEveryInputKindComesBackFieldByField) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    buildFullShow(r);
    r.screens->assigned = {{1, "Studio Left"}};
    const ProjectMIDITrigger note{ProjectMIDITrigger::Kind::noteOn, 0, 36};
    // These entries cover different kinds of key: an input's id, an action name, a scene's id, a
    // single optional, and slot numbers. The input's id needs translating on recall; the others
    // are expected back unchanged.
    r.midi->tables.bindings[r.inputAt(0)->id()] = note;
    r.midi->tables.actionBindings["cut"] = {ProjectMIDITrigger::Kind::controlChange, 15, 127};
    r.midi->tables.sceneBindings[r.mixer.scenes()[0].id] = note;
    r.midi->tables.faderBinding = ProjectMIDITrigger{ProjectMIDITrigger::Kind::controlChange, 0, 7};
    r.midi->tables.pipToggleBindings[5] = note;
    r.midi->tables.pipMixPositionBindings[8] = note;
    const QString bed = r.writeMedia("music/bed.wav", MediaFixtures::get().audioOnlyMono);
    r.music->tracks = {{QUuid::createUuid(), bed, "Walk-in music"}};
    r.music->mode = ProjectMusicPlaylist::Mode::single;
    {
        // The scene list is a copy, so the edited list has to be handed back with setScenes before
        // the mixer knows about the track link.
        auto scenes = r.mixer.scenes();
        scenes[1].musicTrackID = r.music->tracks[0].id;
        r.mixer.setScenes(scenes);
    }

    // Taken before the save because newShow empties the mixer further down, after which nothing
    // would be left to compare with.
    const ShowFacts before = factsOf(r.mixer);
    const MIDIBindingTables midiBefore = r.midi->tables;
    const QString show = r.path("shows/Show.json");
    QDir().mkpath(r.path("shows"));
    r.project->save(show, true);
    EXPECT_EQ(r.project->currentProjectPath(), show);

    // Emptying the show first means that inputs found after the load can only have come from the
    // file. The screens and the MIDI tables are cleared by hand for the same reason.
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
    // The saved show used the second network source, so index 1 also shows that the match is made
    // on the source and not by taking the first in the list.
    EXPECT_EQ(r.inputAt(1)->base(), r.ndiManager->sources().at(1));
    EXPECT_EQ(r.inputAt(6)->base(), r.audioInputs->devices().at(0)) << "the audio device is back";
    // The MIDI tables point at the restored inputs and the same scene.
    MIDIBindingTables expected = midiBefore;
    // The input table is rebuilt with the id that input 0 has now, while the action, scene, fader
    // and PIP entries are compared exactly as they were before the save.
    expected.bindings = {{r.inputAt(0)->id(), note}};
    EXPECT_EQ(r.midi->tables, expected);
    EXPECT_EQ(r.screens->assigned, (std::map<qint64, QString>{{1, "Studio Left"}}));
    ASSERT_EQ(r.music->tracks.size(), 1u);
    EXPECT_EQ(r.music->tracks[0].name, "Walk-in music") << "the operator's name, not the file's";
    // newShow leaves the playlist alone, so the path is what proves that the load replaced the
    // track: it was saved from music/bed.wav, and the copy takes the track's name plus the
    // source's extension, giving "Walk-in music.wav".
    EXPECT_EQ(r.music->tracks[0].filePath, media + "/Walk-in music.wav");
    EXPECT_EQ(r.music->mode, ProjectMusicPlaylist::Mode::single);
    // The test sets no selection before saving; after the load it is expected on the first track.
    EXPECT_EQ(r.music->selection, r.music->tracks[0].id);
    // Compared with the loaded track's id rather than a remembered one, so the check is that scene
    // and playlist agree with each other after the recall.
    EXPECT_EQ(r.mixer.scenes()[1].musicTrackID, r.music->tracks[0].id);
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_FALSE(r.project->hasUnsavedChanges());

    // Loading the same file again gives the same show.
    r.project->load(show);
    EXPECT_EQ(factsOf(r.mixer), before);
}

// Counts files instead of comparing names returned by a call: a copy made twice would appear as an
// extra entry such as "Clip 2.mov".
TEST(ProjectRoundTrip, SavingAgainWithCopiesCopiesNothingTwice) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    r.addMedia(r.writeMedia("footage/intro.mov"))->setName("Clip");
    r.add(StillImageInput::fromFile(r.writePNG("art/logo.png")));
    r.add(StillImageInput::colorCard("Black", Qt::black));
    // Copies are named after the input, not the source: intro.mov was renamed "Clip" and becomes
    // Clip.mov, logo.png keeps its file's name, and the colour card, which has no source file, is
    // written as Black.png.
    const QStringList files{"Black.png", "Clip.mov", "logo.png"};
    const QString show = r.path("Show.json");
    const QString media = r.path("Show Media");
    r.project->save(show, true);
    r.project->save(show, true);
    EXPECT_EQ(QDir(media).entryList(QDir::Files), files);
    // Recalled from the copies, saved again: still the same files.
    r.project->load(show);
    // After the load the inputs' sources are the files in the media folder, so this save has to
    // recognise them as their own copies. The flag passed on is the one the load worked out, which
    // must be true here for copies to be asked for again.
    r.project->save(show, r.project->currentProjectIncludesMediaCopies());
    EXPECT_EQ(QDir(media).entryList(QDir::Files), files);
    // Saved as another show, the copies go into that show's own folder.
    r.project->save(r.path("Other.json"), true);
    EXPECT_EQ(QDir(r.path("Other Media")).entryList(QDir::Files), files);
}

// Reads the decoded file directly, because a round trip would not notice a wrong spelling that
// saving and loading share. The clip needs no real footage: a save without copies records its path
// and does not read it.
TEST(ProjectSave, WritesKeysAsUpperCaseUUIDsAndOnlyThePathOfEachFile) {
    ProjectRig r;
    auto clip = r.addMedia(r.writeFile("intro.mov"));
    r.add(StillImageInput::colorCard("Black", Qt::black));
    r.mixer.setOutputRouting(2, clip->id());
    // The empty first slot matters: the saved list must keep a null there, or the clip would come
    // back in slot one instead of slot two.
    r.mixer.setDskInputIDs({std::nullopt, clip->id()});
    r.project->save(r.path("Show.json"), false);
    const KalmoProjectFile f = KalmoProjectFile::decode(r.read(r.path("Show.json")));
    const QString key = uuidText(clip->id());
    EXPECT_EQ(key, key.toUpper());
    EXPECT_EQ(f.inputs[0].key, key);
    EXPECT_EQ(f.inputs[0].mediaAbsolutePath, r.path("intro.mov"));
    // An input's two paths exclude each other. The clip has an absolute path and no relative one,
    // and the card below has the reverse, as its generated picture lies in the media folder even
    // when copies are off.
    EXPECT_FALSE(f.inputs[0].mediaRelativePath);
    EXPECT_EQ(f.inputs[1].mediaRelativePath, "Black.png") << "a colour card has no file: it gets one";
    EXPECT_FALSE(f.inputs[1].mediaAbsolutePath);
    EXPECT_EQ(f.outputRouting, (SavedTextMap{{"2", key}}));
    EXPECT_EQ(f.dskInputKeys, (SavedKeyList{std::nullopt, key}));
    // Single values that were not set are absent from the file, whereas the collections checked
    // below are present even when empty, so a reader can tell "nothing chosen" from "an empty
    // list".
    EXPECT_FALSE(f.previewKey);
    EXPECT_FALSE(f.programKey);
    EXPECT_FALSE(f.midiFaderBinding);
    EXPECT_TRUE(f.midiPreviewBindings && f.scenes && f.pictureInPictures && f.faderGains && f.musicPlaylist)
        << "every collection written, empty or not";
    // The flag follows the argument given to save, not the presence of a media folder: that folder
    // exists here and holds the card's picture.
    EXPECT_FALSE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_EQ(QDir(r.path("Show Media")).entryList(QDir::Files), QStringList{"Black.png"});
}

TEST(ProjectSave, PartsMissingFromTheApplicationAreSavedAsNothing) {
    ProjectRig r;
    // Replaces the rig's manager with one that is given a mixer and nothing else. A part that was
    // never attached is allowed; one that was attached and has since been destroyed is an error,
    // as the next test shows.
    r.project = std::make_unique<ProjectManager>(nullptr, r.scheduler);
    r.project->setMixer(&r.mixer);  // no MIDI, no music, no displays in this application
    r.project->save(r.path("Show.json"), false);
    const KalmoProjectFile f = KalmoProjectFile::decode(r.read(r.path("Show.json")));
    EXPECT_TRUE(f.midiInputBindings.empty());
    EXPECT_TRUE(f.screenAssignments.empty());
    EXPECT_FALSE(f.musicPlaylist) << "no playlist is invented, so a recall leaves the playlist alone";
}

// Covers both ways of not being ready: a part that has gone since it was attached, and a manager
// that never got its mixer. The check has to come before anything is written, which is why
// Second.json must not exist afterwards.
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
    // The refused save asked for copies, so a flag that had turned true would mean the state was
    // updated before the save succeeded.
    EXPECT_FALSE(r.project->currentProjectIncludesMediaCopies());
    ProjectManager fresh(nullptr, r.scheduler);
    EXPECT_THROW(fresh.save(r.path("Third.json"), false), ProjectError) << "before the references";
    EXPECT_THROW(fresh.newShow(), ProjectError);
    EXPECT_THROW(fresh.load(r.path("First.json")), ProjectError);
}

TEST(ProjectSave, AFailedWriteLeavesThePreviousFileAsItWas) {
    ProjectRig r;
    // Forty inputs make the JSON larger than the 2048-byte limit set below: their UUID keys alone
    // take 40 × 36 = 1440 characters, before names and identifiers. A show of two or three inputs
    // could fit, and the save would then succeed.
    for (int i = 0; i < 40; ++i)
        r.add(std::make_shared<MissingSourceInput>(QStringLiteral("Camera %1").arg(i), "captureDevice",
                                                   cameraIdentifier(QStringLiteral("usb-camera-%1").arg(i))));
    const QString show = r.path("Show.json");
    r.writeFile("Show.json", "previous show");
    // Gives the manager a current path that differs from the target, so the check after the
    // failure can tell whether the path moved. It must run before the limit is lowered.
    r.project->save(r.path("Elsewhere.json"), false);

    // A full disk: the file system refuses every byte past a small size.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Lowers just the soft limit. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    rlimit small = old;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and judged later, because a failing ASSERT returns from the test at once
    // and would leave the tiny limit in force for the rest of the process.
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
    // The trailing wildcard also finds a temporary file named after the target with something
    // appended, not just the target itself.
    const QStringList left = QDir(r.dir.path()).entryList({"Show.json*"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"Show.json"}) << "no half-written file stays behind";

    // A folder that cannot be written in: a path through a file, or through nothing.
    EXPECT_THROW(r.project->save(r.path("Show.json/inner.json"), false), FileSystemError);
    EXPECT_THROW(r.project->save(r.path("no such folder/Show.json"), false), FileSystemError);
    // Root is not held back by permission bits, so the read-only folder would accept the file and
    // the check would fail for the wrong reason.
    if (geteuid() != 0) {
        QDir().mkpath(r.path("locked"));
        QFile::setPermissions(r.path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_THROW(r.project->save(r.path("locked/Show.json"), false), FileSystemError);
    }
    EXPECT_EQ(r.project->currentProjectPath(), r.path("Elsewhere.json"));
}

TEST(ProjectSave, AMediaFileThatIsGoneStopsTheSaveWithCopies) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    r.addMedia(r.writeMedia("a.mov"))->setName("First");
    r.addMedia(r.path("gone.mov"));
    r.writeFile("Show.json", "previous");
    EXPECT_THROW(r.project->save(r.path("Show.json"), true), FileSystemError);
    // The copies come before the show file: the missing second source stops the save while the old
    // JSON is still in place. The first clip was already copied by then, under its display name.
    EXPECT_EQ(r.read(r.path("Show.json")), "previous");
    EXPECT_EQ(QDir(r.path("Show Media")).entryList(QDir::Files), QStringList{"First.mov"})
        << "copies made before the failure stay";
    // Without copies nothing is read, so the save goes through.
    EXPECT_NO_THROW(r.project->save(r.path("Show.json"), false));
}

// Separates what newShow resets from what it carries over. The show is saved first so that there
// is a current path to drop, and with copies off, so that the flag returning to true is visible
// too.
TEST(NewShow, ResetsTheShowAndKeepsWhatNoFileHolds) {
    ProjectRig r;
    buildFullShow(r);
    r.music->tracks = {{QUuid::createUuid(), r.writeFile("bed.wav"), "Bed"}};
    r.midi->tables.actionBindings["fade"] = {};
    r.project->save(r.path("Show.json"), false);
    auto dskTimers = r.mixer.dskTimerEnabled();
    dskTimers[0] = true;
    r.mixer.setDskTimerEnabled(dskTimers);

    // The blank show's file goes to the temporary folder, which tests running beside this one share:
    // a folder of its own tells this file from theirs.
    const QString ownTemp = r.path("tmp");
    ASSERT_TRUE(QDir().mkpath(ownTemp));
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore below relies on that difference to unset the variable or put the old
    // value back.
    const QByteArray sharedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(ownTemp));
    // Makes sure Qt has picked up the new folder. Otherwise the search for leftovers at the end
    // would look in an empty folder and pass without proving anything.
    ASSERT_EQ(QDir::tempPath(), ownTemp);
    r.project->newShow();
    if (sharedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", sharedTemp);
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
    // Stops here if the counts differ, as the loop below indexes the defaults by the position in
    // the mixer's list.
    ASSERT_EQ(pips.size(), defaults.size());
    for (std::size_t i = 0; i < pips.size(); ++i) {
        // The ids are made equal first, so the comparison covers the other fields of the slot and
        // not its identity.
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
    QDirIterator left(ownTemp, {ProjectManager::newShowFilePrefix + "*"}, QDir::Files);
    EXPECT_FALSE(left.hasNext()) << "the blank show's file is gone";
}

TEST(ProjectManagerState, FollowsEachOperationAndTheShowsChanges) {
    // Outlives the rig, whose tear-down changes the show once more.
    std::vector<bool> announced;
    ProjectRig r;
    EXPECT_FALSE(r.project->currentProjectPath());
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_FALSE(r.project->hasUnsavedChanges());
    QObject::connect(r.project.get(), &ProjectManager::hasUnsavedChangesChanged,
                     [&](bool unsaved) { announced.push_back(unsaved); });

    // A change to the show together with the words that name it in a failure message.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Filled by the first step and used by the rename, mute and Preview steps, so "an input added"
    // has to stay at the head of the table.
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
        // Saving before each change puts the flag back to false. Without it the first change would
        // leave the flag true and the later steps would pass whatever they did.
        r.project->save(r.path("Show.json"), false);
        ASSERT_FALSE(r.project->hasUnsavedChanges());
        s.change();
        EXPECT_TRUE(r.project->hasUnsavedChanges()) << s.what;
    }
    // The last step changed something after its save, so the flag is true at this point and the
    // load has to clear it.
    r.project->load(r.path("Show.json"));
    EXPECT_FALSE(r.project->hasUnsavedChanges()) << "a recalled show is as on file";
    EXPECT_EQ(r.project->currentProjectPath(), r.path("Show.json"));
    EXPECT_FALSE(r.project->currentProjectIncludesMediaCopies()) << "no media folder beside it";
    r.mixer.setCanvasMode(CanvasMode::uhd);
    r.project->newShow();
    EXPECT_FALSE(r.project->hasUnsavedChanges());
    EXPECT_GE(announced.size(), 2u);
    // The first announcement being true shows that saving an already clean show announces nothing.
    // The final one is false because newShow cleared the change of canvas mode made just before
    // it.
    EXPECT_TRUE(announced.front());
    EXPECT_FALSE(announced.back());
}
