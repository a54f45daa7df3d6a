// What a save or a new show leaves when its process ends in the middle of it (a save
// given up at quit, a kill): never part of a clip under a real name, and whatever it
// left goes at the next start, while everything else, a running save's or new show's
// files included, stays.
#include "ProjectTestSupport.h"
#include "StalledStorage.h"

#include "core/UuidText.h"
#include "project/HeldFile.h"
#include "project/LeftoverSweep.h"
#include "project/ProjectLeftovers.h"
#include "project/ProjectMediaFolder.h"
#include "sources/FfmpegTool.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A playable clip whose middle (from 1 MiB to 3 MiB) is padding that only a copy reads:
// a reader of the clip (the check a save makes before it copies) reads its head and
// its media, and skips the padding.
QByteArray paddedClip(const QTemporaryDir& dir) {
    const QString path = dir.filePath("padded.mov");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4",
                                            "-moov_size", "4194304", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
constexpr qint64 paddingFrom = 1 << 20;
constexpr qint64 paddingTo = 3 << 20;

bool waitFor(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList partialFilesIn(const QString& folder) {
    QStringList out;
    for (const QString& name : filesIn(folder))
        if (ProjectMediaFolder::isPartialFileName(name)) out << name;
    return out;
}

// Starts the helper that runs a show operation until it is killed.
bool startUntilKilled(QProcess& helper, const QStringList& args, const char* startedLine,
                      const QString& temporaryFolder = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!temporaryFolder.isEmpty()) env.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(PROJECT_UNTIL_KILLED), args);
    if (!helper.waitForStarted(10000)) return false;
    QByteArray said;
    while (!said.contains(startedLine)) {
        if (!helper.waitForReadyRead(20000)) return false;
        said += helper.readAllStandardOutput();
    }
    return true;
}

// Kills the helper; `then` runs once the signal is sent (a read that storage holds up
// ends only once it is answered, and the process with it, before it runs on).
bool kill(QProcess& helper, const std::function<void()>& then = {}) {
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    if (then) then();
    return helper.waitForFinished(30000) && helper.exitStatus() == QProcess::CrashExit;
}

// What two killed saves and a killed new show left: each save's marker, on storage of
// the test's own (which stalls when told), names a media folder here that holds the
// part of a clip that save had copied; the new show's file lies in the temporary
// folder.
struct LeftByKilledRuns {
    QTemporaryDir dir;
    std::unique_ptr<StalledStorage> markers;
    QStringList files;  // the three files a whole sweep removes

    LeftByKilledRuns() {
        std::map<QString, QByteArray> notes;
        for (const char* show : {"Show A Media", "Show B Media"}) {
            const QString media = dir.filePath(show);
            files << make(media, ProjectMediaFolder::partialFileName());
            notes[QUuid::createUuid().toString(QUuid::WithoutBraces) + ".save"] = QFile::encodeName(media);
        }
        files << make(temporaryFolder(), ProjectManager::newShowFilePrefix + uuidText(QUuid::createUuid()) + ".json");
        markers = std::make_unique<StalledStorage>(notes);
    }
    QString temporaryFolder() const { return dir.filePath("tmp"); }
    ProjectLeftovers leftovers() const { return ProjectLeftovers(markers->folder(), temporaryFolder()); }
    QStringList remaining() const {
        QStringList out;
        for (const QString& path : files)
            if (::access(QFile::encodeName(path).constData(), F_OK) == 0) out << path;
        return out;
    }

private:
    static QString make(const QString& folder, const QString& name) {
        QDir().mkpath(folder);
        QFile f(folder + "/" + name);
        if (f.open(QIODevice::WriteOnly)) f.write("left behind");
        return f.fileName();
    }
};

// The scene of the exit test, kept through the exit (which puts away what the test's
// body held): the handler that runs at the exit reads it, and waits for the sweep.
LeftByKilledRuns* leftAtExit = nullptr;
LeftoverSweep* sweepAtExit = nullptr;

} // namespace

// A quit while the start's sweep waits on storage that does not answer: stopping the
// sweep returns at the stop's limit, and the sweep, left to end by itself once the
// storage answers, goes no further than the file it was at. What it did not reach
// stays for a later start, the markers included.
TEST(ProjectLeftovers, AStopReturnsAtItsLimitWhileStorageHoldsTheSweepWhichThenGoesNoFurther) {
    LeftByKilledRuns left;
    if (!left.markers->available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
    left.markers->stall();
    LeftoverSweep sweep(left.leftovers());
    ASSERT_TRUE(waitFor([&] { return left.markers->isWaitedOn(); })) << "the sweep reads a marker";

    EXPECT_FALSE(sweep.stop(std::chrono::milliseconds(50))) << "the read is not answered";
    left.markers->release();
    EXPECT_TRUE(sweep.stop(std::chrono::seconds(20))) << "it ends once the storage answers";
    EXPECT_EQ(left.remaining(), left.files);
    EXPECT_EQ(filesIn(left.markers->folder()).size(), 2);

    // The next start's sweep takes them all.
    EXPECT_EQ(left.leftovers().sweep().size(), 3);
    EXPECT_TRUE(left.remaining().isEmpty());
    EXPECT_TRUE(filesIn(left.markers->folder()).isEmpty());
}

// The process exits (a quit) while the start's sweep, which nobody stopped, waits on
// storage that does not answer; the storage answers during the exit. The sweep goes
// on through the exit and ends its work, using nothing that the exit put away. (The
// exit's handler is set before the sweep starts, so it runs after what the sweep made
// for itself is put away.) The fault shows as a use of freed memory, which the
// sanitizer build reports, or as a crash. Once the sweep's work is done, the handler
// waits for its thread before it takes the storage away, so that the exit leaves no
// thread behind that nobody joined.
TEST(ProjectLeftoversDeathTest, ASweepRunningAtExitGoesOnThroughIt) {
    {
        StalledStorage probe({});
        if (!probe.available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            leftAtExit = new LeftByKilledRuns;
            std::atexit([] {
                leftAtExit->markers->release();
                const bool swept = waitFor([] { return leftAtExit->remaining().isEmpty(); });
                const bool ended = sweepAtExit->stop(std::chrono::seconds(20));
                delete sweepAtExit;
                delete leftAtExit;
                if (!ended) std::_Exit(4);
                if (!swept) std::_Exit(3);
            });
            leftAtExit->markers->stall();
            sweepAtExit = new LeftoverSweep(leftAtExit->leftovers());
            if (!waitFor([] { return leftAtExit->markers->isWaitedOn(); })) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A save the quit gave up on while it copies a clip: the clip's name holds nothing of
// it meanwhile (the part copied lies under a temporary name), and a sweep, as at a
// start, leaves that part to the save that still runs. Once the storage answers, the
// save ends by itself: the clip is there whole under its name, and nothing else is left.
TEST(ProjectLeftovers, ASaveGivenUpInTheMiddleOfACopyLeavesNoPartOfTheClipUnderItsName) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir fixtures;
    const QByteArray clip = paddedClip(fixtures);
    ASSERT_GT(clip.size(), paddingTo) << "ffmpeg made the clip";
    StalledStorage storage({{"clip.mov", clip}});
    if (!storage.available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
    ProjectRig r;
    const ProjectLeftovers leftovers(r.path("markers"), r.path("tmp"));
    r.project->setLeftovers(std::make_shared<ProjectLeftovers>(leftovers));
    r.addMedia(storage.path("clip.mov"))->setName("Clip");
    const QString media = r.path("Show Media");

    storage.stall(paddingFrom, paddingTo);
    r.project->saveInBackground(r.path("Show.json"), true);
    ASSERT_TRUE(waitFor([&] { return storage.isWaitedOn(); })) << "the copy waits on the storage";
    r.project->abandonSave();

    EXPECT_FALSE(QFileInfo::exists(media + "/Clip.mov")) << "no part of the clip under its name";
    const QStringList partial = partialFilesIn(media);
    ASSERT_EQ(partial.size(), 1) << filesIn(media).join(", ").toStdString();
    EXPECT_EQ(filesIn(media), partial);
    EXPECT_GT(QFileInfo(media + "/" + partial[0]).size(), 0) << "the part copied so far";
    EXPECT_EQ(filesIn(r.path("markers")).size(), 1) << "the save noted its media folder";
    EXPECT_TRUE(leftovers.sweep().isEmpty()) << "a save that runs keeps its files";
    EXPECT_EQ(partialFilesIn(media), partial);

    storage.release();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(r.path("Show.json")); }));
    EXPECT_EQ(filesIn(media), QStringList{"Clip.mov"});
    EXPECT_EQ(QFileInfo(media + "/Clip.mov").size(), clip.size());
    EXPECT_TRUE(filesIn(r.path("markers")).isEmpty()) << "the note goes with the save";
}

// A save killed while it copies a clip leaves part of it under a temporary name only;
// the next start's sweep removes that part and the save's note, and nothing else: not
// the show's other files, not files named much like a part, not a part that a save
// running now (another Kalmo) holds.
TEST(ProjectLeftovers, WhatAKilledSaveLeftGoesAtTheNextStartAndNothingElse) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir fixtures;
    const QByteArray clip = paddedClip(fixtures);
    ASSERT_GT(clip.size(), paddingTo) << "ffmpeg made the clip";
    StalledStorage storage({{"clip.mov", clip}});
    if (!storage.available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
    QTemporaryDir dir;
    const QString markers = dir.filePath("markers");
    const QString media = dir.filePath("Show Media");
    ASSERT_TRUE(QDir().mkpath(media));
    const QStringList others{"Clip.mov", ".kalmo-partial-abc.mov", ".kalmo-partial-ABCDEFGHIJK",
                             "kalmo-partial-ABCDEFGHIJKL", ".kalmo-partial-ABCDEFGHIJKL 2", ".kalmo-partial-ABCDEFGHIJKLM"};
    for (const QString& name : others) {
        QFile f(media + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a file of the show");
    }
    // A file being copied there by a save that runs now.
    const std::unique_ptr<HeldFile> running = HeldFile::create(media, ProjectMediaFolder::partialFileName(), 0644);
    ASSERT_TRUE(running);

    storage.stall(paddingFrom, paddingTo);
    QProcess helper;
    ASSERT_TRUE(startUntilKilled(helper, {"save", storage.path("clip.mov"), dir.filePath("Show.json"), markers},
                                 "saving"));
    ASSERT_TRUE(waitFor([&] { return storage.isWaitedOn(); })) << helper.readAllStandardError().toStdString();
    ASSERT_TRUE(kill(helper, [&] { storage.release(); }));

    // The clip's copy ("Clip 2.mov", as "Clip.mov" is taken) is nowhere under a real name.
    QStringList left = filesIn(media);
    for (const QString& name : others) left.removeOne(name);
    left.removeOne(QFileInfo(running->path()).fileName());
    ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    EXPECT_TRUE(ProjectMediaFolder::isPartialFileName(left[0])) << left[0].toStdString();
    EXPECT_EQ(filesIn(markers).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Show.json")));

    // The next start.
    const ProjectLeftovers leftovers(markers, dir.filePath("tmp"));
    EXPECT_EQ(leftovers.sweep(), QStringList{media + "/" + left[0]});
    QStringList kept = others;
    kept << QFileInfo(running->path()).fileName();
    kept.sort();
    EXPECT_EQ(filesIn(media), kept);
    for (const QString& name : others) {
        QFile f(media + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "a file of the show") << name.toStdString();
    }
    EXPECT_TRUE(filesIn(markers).isEmpty()) << "the note goes once its folder is swept";
    EXPECT_TRUE(leftovers.sweep().isEmpty());
}

// A new show killed while it recalls its blank show file leaves that file in the
// temporary folder; the next start's sweep removes it, and nothing else there: not the
// file of a new show under way in another Kalmo, not files named much like one.
TEST(ProjectLeftovers, ANewShowsFileLeftByAKillGoesAtTheNextStart) {
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QString uuid = uuidText(QUuid::createUuid());
    const QStringList others{"KalmoNewShow-notes.json", "KalmoNewShow-" + uuid.toLower() + ".json",
                             "KalmoNewShow-" + uuid + ".json.bak", "Show-" + uuid + ".json"};
    for (const QString& name : others) {
        QFile f(temporary + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const auto newShowFiles = [&] {
        QStringList out;
        for (const QString& name : filesIn(temporary))
            if (!others.contains(name)) out << name;
        return out;
    };
    QProcess killed;
    ASSERT_TRUE(startUntilKilled(killed, {"newshow"}, "new show", temporary));
    const QStringList left = newShowFiles();
    ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    EXPECT_TRUE(ProjectManager::isNewShowFileName(left[0])) << left[0].toStdString();
    ASSERT_TRUE(kill(killed));
    // Another Kalmo's new show, under way.
    QProcess running;
    ASSERT_TRUE(startUntilKilled(running, {"newshow"}, "new show", temporary));
    QStringList runningFiles = newShowFiles();
    runningFiles.removeOne(left[0]);
    ASSERT_EQ(runningFiles.size(), 1);

    // The next start.
    const ProjectLeftovers leftovers(dir.filePath("markers"), temporary);
    EXPECT_EQ(leftovers.sweep(), QStringList{temporary + "/" + left[0]});
    EXPECT_EQ(newShowFiles(), runningFiles);
    for (const QString& name : others) EXPECT_TRUE(QFileInfo::exists(temporary + "/" + name)) << name.toStdString();
    EXPECT_TRUE(kill(running));
}

// A file's own name is never one of the temporary names a sweep removes: the namer
// passes over it.
TEST(ProjectLeftovers, NoFileOfTheShowIsGivenATemporaryName) {
    QTemporaryDir dir;
    const QString name = ProjectMediaFolder::partialFileName();
    EXPECT_TRUE(ProjectMediaFolder::isPartialFileName(name));
    EXPECT_EQ(ProjectMediaFolder::uniqueFileName(name, "", dir.path()), name + " 2");
    EXPECT_EQ(ProjectMediaFolder::uniqueFileName(name, "mov", dir.path()), name + ".mov");
    EXPECT_FALSE(ProjectMediaFolder::isPartialFileName(name + ".mov"));
}
