#include "ShowFacts.h"

#include "core/ManualScheduler.h"
#include "mixer/ProgramAudioMembership.h"
#include "project/ProjectError.h"
#include "project/StillPictureLoader.h"
#include "sources/FfmpegTool.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Runs the main thread's posted work until `done`, while worker threads make the
// pictures ready; false after 5 s.
bool runUntil(ProjectRig& r, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        r.scheduler.runPending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One more turn of a recall in turns.
void nextTurn(ProjectRig& r) { r.scheduler.advance(ProjectManager::turnGap); }

bool finishRecall(ProjectRig& r) {
    return runUntil(r, [&] {
        nextTurn(r);
        return !r.project->isLoading();
    });
}

struct LoadingLog {
    std::vector<bool> changes;
    int completed = 0;
};

void follow(ProjectRig& r, LoadingLog& log) {
    QObject::connect(r.project.get(), &ProjectManager::loadingChanged, r.project.get(),
                     [&log](bool loading) { log.changes.push_back(loading); });
}

StillImageInput* stillAt(ProjectRig& r, std::size_t i) { return r.inputAt(i)->as<StillImageInput>(); }

} // namespace

TEST(ProjectRecallInTurns, GivesTheSameShowAsARecallAtOnce) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    buildFullShow(r);
    const ShowFacts before = factsOf(r.mixer);
    const QString show = r.path("Show.json");
    r.project->save(show, true);
    r.project->newShow();
    ASSERT_TRUE(r.mixer.inputs().empty());

    LoadingLog log;
    follow(r, log);
    r.project->loadInTurns(show, [&] { ++log.completed; });
    ASSERT_TRUE(finishRecall(r));
    EXPECT_EQ(log.completed, 1);
    EXPECT_EQ(log.changes, (std::vector<bool>{true, false}));
    // The stills came with their frames made on the workers, not on a first read here.
    for (std::size_t i : {4u, 5u}) {
        ASSERT_TRUE(stillAt(r, i)) << i;
        EXPECT_TRUE(stillAt(r, i)->madeFrame()) << i;
    }
    EXPECT_EQ(factsOf(r.mixer), before) << "inputs, pictures and every reference, field by field";
    EXPECT_EQ(r.project->currentProjectPath(), show);
    EXPECT_FALSE(r.project->hasUnsavedChanges());

    r.project->load(show);
    EXPECT_EQ(factsOf(r.mixer), before) << "the same show recalled at once";
}

TEST(ProjectRecallInTurns, BetweenTurnsTheShowStaysConsistentAndOtherOperationsWait) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    buildFullShow(r);
    const ShowFacts saved = factsOf(r.mixer);
    const std::size_t savedCount = r.mixer.inputs().size();
    const QString show = r.path("Show.json");
    r.project->save(show, false);

    // The show on air when the operator recalls: two cards and a scene naming one.
    r.project->newShow();
    r.add(StillImageInput::colorCard("Old 1", Qt::red));
    r.add(StillImageInput::colorCard("Old 2", Qt::green));
    const QUuid old2 = r.inputAt(1)->id();
    r.mixer.setPreviewInputID(old2);
    r.mixer.addScene("Old scene");
    {
        auto scenes = r.mixer.scenes();
        scenes[0].inputID = r.inputAt(0)->id();
        r.mixer.setScenes(scenes);
    }
    const auto oldPIPs = r.mixer.pictureInPictures();
    const auto oldPath = r.project->currentProjectPath();

    LoadingLog log;
    follow(r, log);
    r.project->setTurnBudget(0);  // one step per turn
    r.project->loadInTurns(show, [&] { ++log.completed; });
    EXPECT_TRUE(r.project->isLoading());
    EXPECT_EQ(log.changes, std::vector<bool>{true});
    EXPECT_EQ(r.names(), (QStringList{"Old 1", "Old 2"})) << "nothing changes while the pictures are made";

    // The old inputs go one per turn, then the new ones come one per turn; what names an
    // input comes back only after all of them, over the last turns.
    ASSERT_TRUE(runUntil(r, [&] { return r.mixer.inputs().size() == 1u; }));
    // Once the show has started to change, a second recall, a save and a new show are
    // refused until it is in, with their reason.
    const auto refused = [&](const std::function<void()>& operation, const char* what) {
        SCOPED_TRACE(what);
        try {
            operation();
            ADD_FAILURE() << "not refused";
        } catch (const ProjectError& e) {
            EXPECT_EQ(e.kind(), ProjectError::Kind::recallInProgress);
            EXPECT_EQ(e.description(), QString::fromUtf8("A show is still being recalled \u2014 try again when it is in."));
        }
    };
    refused([&] { r.project->loadInTurns(show); }, "recall in turns");
    refused([&] { r.project->load(show); }, "recall at once");
    refused([&] { r.project->save(r.path("Half.json"), false); }, "save");
    refused([&] { r.project->newShow(); }, "new show");
    EXPECT_FALSE(QFile::exists(r.path("Half.json")));

    std::vector<std::size_t> counts{r.mixer.inputs().size()};
    while (r.project->isLoading()) {
        ASSERT_LT(counts.size(), 100u);
        if (r.mixer.inputs().size() == savedCount) {
            nextTurn(r);
            counts.push_back(r.mixer.inputs().size());
            continue;
        }
        EXPECT_EQ(r.mixer.scenes().size(), 1u);
        EXPECT_EQ(r.mixer.scenes()[0].name, "Old scene");
        EXPECT_TRUE(!r.mixer.previewInputID() || r.mixer.previewInputID() == old2)
            << "Preview is the old one until it goes with its input";
        EXPECT_FALSE(r.mixer.programInputID());
        EXPECT_TRUE(r.mixer.outputRouting().empty());
        EXPECT_EQ(r.mixer.pictureInPictures(), oldPIPs);
        EXPECT_EQ(r.project->currentProjectPath(), oldPath);
        EXPECT_EQ(log.completed, 0);
        nextTurn(r);
        counts.push_back(r.mixer.inputs().size());
    }
    // 1 left, 0 (the second removed), then one more per turn, and the last turn.
    std::vector<std::size_t> expected{1, 0};
    for (std::size_t n = 1; n <= savedCount; ++n) expected.push_back(n);
    expected.push_back(savedCount);
    EXPECT_EQ(std::vector<std::size_t>(counts.begin(), counts.begin() + std::ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(log.completed, 1);
    EXPECT_EQ(log.changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(factsOf(r.mixer), saved);
    EXPECT_EQ(r.project->currentProjectPath(), show);

    r.project->save(r.path("After.json"), false);
    EXPECT_TRUE(QFile::exists(r.path("After.json"))) << "saving works again once the show is in";
}

// The blank show's file goes to the temporary folder, which tests running beside this
// one share: a folder of its own tells this file from theirs.
struct OwnTemporaryFolder {
    QString path;
    QByteArray shared = qgetenv("TMPDIR");
    explicit OwnTemporaryFolder(const QString& folder) : path(folder) {
        QDir().mkpath(path);
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~OwnTemporaryFolder() {
        if (shared.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", shared);
    }
    QStringList blankShows() const {
        return QDir(path).entryList({ProjectManager::newShowFilePrefix + "*"}, QDir::Files);
    }
};

// New Show replaces the show in turns as a recall does, so no turn of the main loop holds
// the whole old show's removal: nothing changes in the call, then (one step a turn) at
// most one input goes per turn, and the blank show with the default PIP slots and no
// current file is in at the end. Commands wait meanwhile, and the blank show's file goes
// however the new show ends.
TEST(ProjectRecallInTurns, NewShowReplacesTheShowInTurnsOneInputATurn) {
    ProjectRig r;
    buildFullShow(r);
    const QString show = r.path("Show.json");
    r.project->save(show, false);
    for (int i = 0; i < 24; ++i) r.add(StillImageInput::colorCard(QStringLiteral("Card %1").arg(i), Qt::blue));
    const std::size_t before = r.mixer.inputs().size();
    auto layout = r.mixer.pictureInPictures();
    layout[0].isEnabled = true;
    layout[0].inputID = r.inputAt(0)->id();
    r.mixer.setPictureInPictures(layout);
    const OwnTemporaryFolder temporary(r.path("tmp"));

    LoadingLog log;
    follow(r, log);
    r.project->setTurnBudget(0);  // one step per turn
    r.project->newShowInTurns([&] { ++log.completed; });
    EXPECT_TRUE(r.project->isLoading());
    EXPECT_EQ(r.mixer.inputs().size(), before) << "nothing changes in the call itself";
    EXPECT_EQ(temporary.blankShows().size(), 1u);

    // The blank file is read on a worker; the first turn of the removal follows.
    ASSERT_TRUE(runUntil(r, [&] { return r.mixer.inputs().size() < before; }));
    std::vector<std::size_t> counts{before, r.mixer.inputs().size()};
    while (r.project->isLoading()) {
        ASSERT_LT(counts.size(), before + 100);
        if (!r.mixer.inputs().empty()) {
            EXPECT_THROW(r.project->save(r.path("Half.json"), false), ProjectError) << "refused while it goes";
            EXPECT_EQ(r.project->currentProjectPath(), show);
        }
        nextTurn(r);
        counts.push_back(r.mixer.inputs().size());
    }
    for (std::size_t i = 1; i < counts.size(); ++i)
        EXPECT_LE(counts[i - 1] - counts[i], 1u) << "turn " << i << ": one input a turn at most";
    EXPECT_GE(counts.size(), before + 1) << "the removal is spread over a turn per input";

    EXPECT_EQ(log.completed, 1);
    EXPECT_EQ(log.changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(r.mixer.inputs().empty());
    EXPECT_TRUE(r.mixer.scenes().empty());
    auto defaults = MixerState::defaultPictureInPictures();
    auto pips = r.mixer.pictureInPictures();
    ASSERT_EQ(pips.size(), defaults.size());
    for (std::size_t i = 0; i < pips.size(); ++i) {
        pips[i].id = defaults[i].id;
        EXPECT_EQ(pips[i], defaults[i]) << "slot " << i + 1;
    }
    EXPECT_FALSE(r.project->currentProjectPath());
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_FALSE(r.project->hasUnsavedChanges());
    EXPECT_FALSE(QFile::exists(r.path("Half.json")));
    EXPECT_TRUE(temporary.blankShows().isEmpty()) << "the blank show's file is gone";

    // A new show that a recall drops before the show changed leaves no file either.
    QString dropped;
    r.project->newShowInTurns({}, [&](const QString& failure) { dropped = failure; });
    r.project->loadInTurns(show);
    EXPECT_TRUE(temporary.blankShows().isEmpty());
    ASSERT_TRUE(runUntil(r, [&] {
        nextTurn(r);
        return !r.project->isLoading();
    }));
    EXPECT_FALSE(dropped.isEmpty()) << "the dropped new show hears why";
    EXPECT_EQ(r.project->currentProjectPath(), show);
}

TEST(ProjectRecallInTurns, AnInputRemovedMeanwhileIsNotNamedAgain) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    buildFullShow(r);
    const QString show = r.path("Show.json");
    r.project->save(show, false);
    r.project->newShow();

    r.project->setTurnBudget(0);
    r.project->loadInTurns(show);
    // The video (Program in the file) is in; the operator removes it before the end.
    ASSERT_TRUE(runUntil(r, [&] {
        nextTurn(r);
        return r.mixer.inputs().size() == 4u;
    }));
    ASSERT_TRUE(r.project->isLoading());
    const QUuid video = r.inputAt(3)->id();
    ASSERT_EQ(r.inputAt(3)->base()->kind(), InputKind::mediaFile);
    r.mixer.removeInput(video);
    ASSERT_TRUE(finishRecall(r));

    EXPECT_EQ(r.mixer.inputs().size(), 7u);
    EXPECT_FALSE(r.mixer.programInputID()) << "Program named the removed video";
    EXPECT_FALSE(r.mixer.faderGains().count(video));
    for (const MixerScene& scene : r.mixer.scenes()) {
        if (scene.inputID) {
            EXPECT_TRUE(r.mixer.input(*scene.inputID)) << scene.name.toStdString();
        }
    }
    ASSERT_TRUE(r.mixer.previewInputID());
    EXPECT_EQ(r.mixer.previewInputID(), r.inputAt(1)->id()) << "the rest is restored";
}

TEST(ProjectRecallInTurns, FailuresOfTheFileComeInALaterTurnAndChangeNothing) {
    ProjectRig r;
    r.add(StillImageInput::colorCard("Keep", Qt::red));
    LoadingLog log;
    follow(r, log);
    r.writeFile("Broken.json", "not a show");
    QStringList failures;
    const auto failed = [&](const QString& f) { failures << f; };
    r.project->loadInTurns(r.path("Broken.json"), [&] { ++log.completed; }, failed);
    ASSERT_TRUE(finishRecall(r));
    r.project->loadInTurns(r.path("Missing.json"), [&] { ++log.completed; }, failed);
    ASSERT_TRUE(finishRecall(r));
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0], ProjectError::descriptionOf(ProjectError::Kind::decodeFailed));
    EXPECT_TRUE(failures[1].contains("Missing.json")) << failures[1].toStdString();
    EXPECT_EQ(log.changes, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(log.completed, 0);
    r.scheduler.advance(1.0);
    EXPECT_EQ(r.names(), QStringList{"Keep"});
    // A part of the show not there is refused at once.
    r.project->setMixer(nullptr);
    EXPECT_THROW(r.project->loadInTurns(r.path("Broken.json")), ProjectError);
    EXPECT_FALSE(r.project->isLoading());
}

TEST(ProjectRecallInTurns, StopsCleanlyWhenTheManagerOrAPartGoesMeanwhile) {
    {
        // The manager goes while the pictures are being made.
        ProjectRig r;
        buildFullShow(r);
        r.project->save(r.path("Show.json"), false);
        r.project->loadInTurns(r.path("Show.json"));
        r.project.reset();
        r.scheduler.advance(1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.scheduler.advance(1.0);
        EXPECT_EQ(r.mixer.inputs().size(), 8u) << "the show is left as it was";
    }
    {
        // A part the recall needs goes between two turns (the application is closing).
        ProjectRig r;
        buildFullShow(r);
        r.project->save(r.path("Show.json"), false);
        LoadingLog log;
        follow(r, log);
        r.project->setTurnBudget(0);
        r.project->loadInTurns(r.path("Show.json"), [&] { ++log.completed; });
        ASSERT_TRUE(runUntil(r, [&] { return r.mixer.inputs().size() < 8u; }));
        r.midi.reset();
        nextTurn(r);
        EXPECT_FALSE(r.project->isLoading());
        EXPECT_EQ(log.changes, (std::vector<bool>{true, false}));
        r.scheduler.advance(1.0);
        EXPECT_EQ(log.completed, 0);
    }
}

TEST(StillPictureLoader, ReadsEachFileOnceAndGivesNothingForANonPicture) {
    ProjectRig r;
    const QString logo = r.writePNG("logo.png", QColor(0, 0, 255, 128));
    const QString text = r.writeFile("notes.png", "not a picture");
    const std::vector<QString> paths{logo, text, logo, r.path("gone.png")};

    const StillPictureLoader::Pictures atOnce = StillPictureLoader::load(paths);
    ASSERT_EQ(atOnce.size(), 3u);
    EXPECT_FALSE(atOnce.at(text));
    EXPECT_FALSE(atOnce.at(r.path("gone.png")));
    ASSERT_TRUE(atOnce.at(logo));
    EXPECT_EQ(frameDigest(atOnce.at(logo)), frameDigest(StillImageInput::fromFile(logo)->cachedFrame()))
        << "the same pixels a still made on the main thread shows";

    // Made on workers, handed over on the main thread once.
    StillPictureLoader loader(paths);
    int ready = 0;
    loader.start(r.scheduler, [&] { ++ready; });
    ASSERT_TRUE(runUntil(r, [&] { return ready > 0; }));
    EXPECT_EQ(ready, 1);
    const StillPictureLoader::Pictures inTurns = loader.takePictures();
    ASSERT_EQ(inTurns.size(), 3u);
    EXPECT_EQ(frameDigest(inTurns.at(logo)), frameDigest(atOnce.at(logo)));

    // Nothing to read: ready on the next turn all the same.
    StillPictureLoader empty({});
    empty.start(r.scheduler, [&] { ++ready; });
    r.scheduler.runPending();
    EXPECT_EQ(ready, 2);

    // A loader let go before it is ready never calls back.
    {
        StillPictureLoader dropped(paths);
        dropped.start(r.scheduler, [&] { ++ready; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.scheduler.runPending();
    EXPECT_EQ(ready, 2);
}

// A recall or a new show in the middle of a T-bar move ends the move: no move is left
// open on inputs that have gone, Program's sound is the Program input's, and the T-bar
// waits for the bottom before one push takes once.
TEST(ProjectRecall, InTheMiddleOfATBarMoveEndsTheMove) {
    struct Case {
        const char* what;
        double at;
        bool newShow;
    };
    const std::vector<Case> cases = {
        {"a recall at 0.3", 0.3, false},
        {"a recall at 0.7", 0.7, false},
        {"a new show at 0.3", 0.3, true},
        {"a new show at 0.7", 0.7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectRig r;
        r.add(r.ndiManager->sources().at(0));
        r.add(r.ndiManager->sources().at(1));
        r.mixer.setProgramInputID(r.inputAt(0)->id());
        r.mixer.setPreviewInputID(r.inputAt(1)->id());
        const QString show = r.path("Show.json");
        r.project->save(show, true);
        r.mixer.setManualTransitionProgress(c.at);
        ASSERT_TRUE(r.mixer.manualTransitionProgress());

        if (c.newShow)
            r.project->newShow();
        else
            r.project->load(show);
        EXPECT_FALSE(r.mixer.manualTransitionProgress());
        EXPECT_FALSE(r.mixer.transitionOutgoingInputID());
        EXPECT_EQ(r.mixer.transitionProgress(), 1.0);
        EXPECT_EQ(ProgramAudioMembership::programSoundInputID(r.mixer), r.mixer.programInputID());
        if (c.newShow) {
            EXPECT_TRUE(r.mixer.inputs().empty());
            continue;
        }
        ASSERT_EQ(r.mixer.inputs().size(), 2u);
        const QUuid program = r.inputAt(0)->id();
        const QUuid preview = r.inputAt(1)->id();
        EXPECT_EQ(r.mixer.programInputID(), program);
        EXPECT_EQ(ProgramAudioMembership::contributors(r.mixer), std::vector<QUuid>{program});
        for (const double v : {0.5, 1.0}) r.mixer.setManualTransitionProgress(v);
        EXPECT_EQ(r.mixer.programInputID(), program) << "the T-bar waits for the bottom";
        for (int v = 0; v <= 127; ++v) r.mixer.setManualTransitionProgress(v / 127.0);
        EXPECT_EQ(r.mixer.programInputID(), preview) << "then takes once";
        for (int v = 127; v >= 120; --v) r.mixer.setManualTransitionProgress(v / 127.0);
        EXPECT_EQ(r.mixer.programInputID(), preview);
    }
}

// A recall or a new show in the middle of a Fade ends the fade with the inputs it ran on:
// no fade is left open, Program (the recalled one, or none) is shown whole with its own
// sound, and nothing changes when the old fade's time has passed.
TEST(ProjectRecall, InTheMiddleOfAFadeEndsTheFade) {
    struct Case {
        const char* what;
        double at;
        bool newShow;
    };
    const std::vector<Case> cases = {
        {"a recall at 0.3", 0.3, false},
        {"a recall at 0.7", 0.7, false},
        {"a new show at 0.3", 0.3, true},
        {"a new show at 0.7", 0.7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectRig r;
        r.add(r.ndiManager->sources().at(0));
        r.add(r.ndiManager->sources().at(1));
        r.mixer.setProgramInputID(r.inputAt(0)->id());
        r.mixer.setPreviewInputID(r.inputAt(1)->id());
        const QString show = r.path("Show.json");
        r.project->save(show, true);
        r.mixer.setDefaultFadeDuration(4.0);
        r.mixer.fade();
        r.scheduler.advance(c.at * 4.0);
        ASSERT_LT(r.mixer.transitionProgress(), 1.0);

        if (c.newShow)
            r.project->newShow();
        else
            r.project->load(show);
        for (const double later : {0.0, 4.0}) {
            r.scheduler.advance(later);
            SCOPED_TRACE("later by " + std::to_string(later) + " s");
            EXPECT_FALSE(r.mixer.transitionOutgoingInputID());
            EXPECT_FALSE(r.mixer.transitionStartTime());
            EXPECT_EQ(r.mixer.transitionProgress(), 1.0);
            EXPECT_EQ(ProgramAudioMembership::programSoundInputID(r.mixer), r.mixer.programInputID());
            if (c.newShow) {
                EXPECT_TRUE(r.mixer.inputs().empty());
                EXPECT_FALSE(r.mixer.programInputID());
                continue;
            }
            ASSERT_EQ(r.mixer.inputs().size(), 2u);
            const QUuid program = r.inputAt(0)->id();
            EXPECT_EQ(r.mixer.programInputID(), program);
            EXPECT_EQ(r.mixer.previewInputID(), r.inputAt(1)->id());
            EXPECT_EQ(ProgramAudioMembership::contributors(r.mixer), std::vector<QUuid>{program});
        }
    }
}
