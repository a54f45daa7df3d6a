#include "ShowFacts.h"
#include "StalledStorage.h"

#include "project/ProjectError.h"
#include "sources/MissingSourceInput.h"
#include "sources/FfmpegTool.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

struct SaveLog {
    std::vector<bool> saving;
    int finished = 0;
    std::optional<QString> failure;
    std::vector<ProjectManager::NotCopied> notCopied;
};

// Starts a save in the background and follows it.
void startSave(ProjectRig& r, SaveLog& log, const QString& path, bool includeMedia) {
    QObject::connect(r.project.get(), &ProjectManager::savingChanged, r.project.get(),
                     [&log](bool saving) { log.saving.push_back(saving); });
    r.project->saveInBackground(path, includeMedia,
                                [&log](const std::optional<QString>& failure,
                                       const std::vector<ProjectManager::NotCopied>& notCopied) {
                                    ++log.finished;
                                    log.failure = failure;
                                    log.notCopied = notCopied;
                                });
}

// Runs the main thread's posted work until the save has ended; false after 20 s.
bool finishSave(ProjectRig& r, const SaveLog& log) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.finished == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.scheduler.runPending();
    }
    return true;
}

} // namespace

TEST(ProjectSaveInBackground, WritesTheShowAsItWasWhenStartedAndRefusesOtherOperationsMeanwhile) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    buildFullShow(r);
    const ShowFacts before = factsOf(r.mixer);
    SaveLog log;
    const QString show = r.path("Show.json");
    startSave(r, log, show, true);
    // The call returns before the copies are made; the show is saved as it was then.
    EXPECT_TRUE(r.project->isSaving());
    EXPECT_FALSE(r.project->currentProjectPath());
    EXPECT_THROW(r.project->save(r.path("Other.json"), false), ProjectError);
    EXPECT_THROW(r.project->saveInBackground(r.path("Other.json"), false), ProjectError);
    EXPECT_THROW(r.project->loadInTurns(show), ProjectError);
    EXPECT_THROW(r.project->newShow(), ProjectError);
    r.mixer.setDefaultFadeDuration(7.0);
    ASSERT_TRUE(finishSave(r, log));

    EXPECT_FALSE(log.failure);
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.saving, (std::vector<bool>{true, false}));
    EXPECT_FALSE(r.project->isSaving());
    EXPECT_EQ(r.project->currentProjectPath(), show);
    EXPECT_TRUE(r.project->currentProjectIncludesMediaCopies());
    EXPECT_TRUE(r.project->hasUnsavedChanges()) << "the change made meanwhile is not in the file";

    r.project->load(show);
    EXPECT_EQ(factsOf(r.mixer), before);
    EXPECT_FALSE(r.project->hasUnsavedChanges());
}

TEST(ProjectSaveInBackground, AFailureReachesTheCallerAndKeepsTheCurrentProject) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    r.addMedia(r.writeMedia("a.mov"))->setName("First");
    r.addMedia(r.path("gone.mov"));
    r.writeFile("Show.json", "previous");
    SaveLog log;
    startSave(r, log, r.path("Show.json"), true);
    ASSERT_TRUE(finishSave(r, log));
    ASSERT_TRUE(log.failure);
    EXPECT_TRUE(log.failure->contains("gone.mov")) << log.failure->toStdString();
    EXPECT_EQ(log.saving, (std::vector<bool>{true, false}));
    EXPECT_EQ(r.read(r.path("Show.json")), "previous");
    EXPECT_FALSE(r.project->currentProjectPath());
    EXPECT_TRUE(r.project->hasUnsavedChanges());
    // The manager takes the next operation again.
    EXPECT_NO_THROW(r.project->save(r.path("Show.json"), false));
}

TEST(ProjectSaveInBackground, CopiesOnlyLiveMediaFileInputs) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    r.addMedia(r.writeMedia("clip.mov"))->setName("Clip");
    // A placeholder keeps its locators and is never copied, whatever its file is.
    SavedSourceIdentifiers ids;
    ids.mediaAbsolutePath = r.writeFile("notes.mov", "not a movie");
    r.add(std::make_shared<MissingSourceInput>("Notes", "mediaFile", ids));
    SaveLog log;
    startSave(r, log, r.path("Show.json"), true);
    ASSERT_TRUE(finishSave(r, log));
    EXPECT_FALSE(log.failure);
    EXPECT_EQ(QDir(r.path("Show Media")).entryList(QDir::Files), QStringList{"Clip.mov"});
    const KalmoProjectFile file = KalmoProjectFile::decode(r.read(r.path("Show.json")));
    ASSERT_EQ(file.inputs.size(), 2u);
    EXPECT_EQ(file.inputs[0].mediaRelativePath, QString("Clip.mov"));
    EXPECT_EQ(file.inputs[1].mediaAbsolutePath, ids.mediaAbsolutePath);
    EXPECT_FALSE(file.inputs[1].mediaRelativePath);
}

// A save the application no longer waits for (its quit went on after a while) is given
// up: nothing waits for its worker, which may hang on storage that does not answer, and
// its outcome reaches nobody, even when the storage answers after the manager is gone.
TEST(ProjectSaveInBackground, ASaveGivenUpIsNotWaitedForAndReportsToNobody) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "png"));
    }
    StalledStorage storage({{"still.png", png}});
    if (!storage.available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
    SaveLog log;
    {
        ProjectRig r;
        r.add(StillImageInput::fromFile(storage.path("still.png")));
        storage.stall();
        startSave(r, log, r.path("Show.json"), true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!storage.isWaitedOn() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(storage.isWaitedOn()) << "the copy waits on the storage";

        r.project->abandonSave();
        EXPECT_FALSE(r.project->isSaving());
        EXPECT_EQ(log.saving, (std::vector<bool>{true, false}));
        r.project->abandonSave();  // once is enough
        const auto start = std::chrono::steady_clock::now();
        r.project.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the manager goes at once";
        r.scheduler.runPending();
        EXPECT_FALSE(QFileInfo::exists(r.path("Show.json")));
    }
    // The storage answers: the worker ends by itself, and tells nobody.
    storage.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.finished, 0);
}
