// The recording manager on virtual time with real files: start and stop, ISO files,
// the clock, renders, sound, split parts, failures and quitting.

#include "RecordTestSupport.h"
#include "sources/ArrivedFrameSource.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "record/ChannelWriter.h"
#include "record/InPlaceMovieFinisher.h"
#include "record/MovieWriter.h"
#include "record/RecordingJournal.h"
#include "record/RecordingManager.h"
#include "render/PixelBuffers.h"
#include "core/FramePool.h"
#include "sources/LogCollector.h"
#include "sources/FfmpegTool.h"
#include "project/StalledStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <functional>
#include <future>
#include <chrono>
#include <limits>
#include <thread>
#include <mutex>
#include <condition_variable>

namespace kalmo::test {
namespace {

class RecordingManagerTest : public ::testing::Test {
protected:
    RecordingManagerTest() {
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        auto t = std::make_unique<SchedulerTicker>(scheduler);
        ticker = t.get();
        manager = std::make_unique<RecordingManager>(scheduler, settings, std::move(t));
        manager->attach(mixer.get());
        manager->settings().setRecordingFolderURL(folder.path());
        manager->settings().setRecordingFormat(RecordingFormat::proResProxy);
    }
    ~RecordingManagerTest() override { manager.reset(); }

    template <typename T>
    std::shared_ptr<T> add(std::shared_ptr<T> input) {
        mixer->addInput(std::make_shared<AnyInputSource>(input));
        return input;
    }
    std::shared_ptr<CameraInput> camera(const QString& name, int w = 64, int h = 36) {
        auto c = add(std::make_shared<CameraInput>(name));
        c->show(solidFrame(w, h, 30, 160, 90));
        return c;
    }
    std::shared_ptr<RecordInput> network(const QString& name) {
        auto n = add(std::make_shared<RecordInput>(name, InputKind::ndi));
        n->show(solidFrame(64, 36, 200, 40, 100));
        return n;
    }
    // Records the ISO file of input `id` alone, Program's off, from now.
    void recordISOAlone(const QUuid& id) {
        manager->settings().setRecordProgramEnabled(false);
        manager->toggleISO(id);
        start();
    }
    void start() {
        manager->startRecording();
        scheduler.runPending();  // the first tick, at once
        manager->waitUntilWritten();
        scheduler.runPending();
    }
    // `count` ticks at the recording's frame rate; before each, every input with sound
    // delivers one tick of a 440 Hz sine at 48 kHz. Renders and writers catch up
    // after every tick.
    void ticks(int count, const std::vector<std::shared_ptr<RecordInput>>& sounding = {}) {
        const double period = manager->recordingFrameDuration().seconds();
        for (int i = 0; i < count; ++i) {
            for (const auto& s : sounding) {
                s->queues.append(sine(48000, 2, static_cast<int>(48000 * period), 440, 0.5f, sample_));
            }
            sample_ += static_cast<int>(48000 * period);
            scheduler.advance(period);
            manager->waitUntilWritten();
            scheduler.runPending();
        }
    }
    // A second (25 ticks) in which `loud` sends a 440 Hz sine at -6 dB and `quiet` a
    // 660 Hz one at -20 dB, so that a file's level tells which of the two it holds.
    void secondOfTwoSources(RecordInput& loud, RecordInput& quiet) {
        const double period = manager->recordingFrameDuration().seconds();
        const int perTick = static_cast<int>(48000 * period);
        for (int i = 0; i < 25; ++i) {
            loud.queues.append(sine(48000, 2, perTick, 440, 0.5f, sample_));
            quiet.queues.append(sine(48000, 2, perTick, 660, 0.1f, sample_));
            sample_ += perTick;
            scheduler.advance(period);
            manager->waitUntilWritten();
            scheduler.runPending();
        }
    }
    // Stops, then waits (as no one on the main thread does) until the files are finished.
    void stop() {
        manager->stopRecording();
        manager->waitForWriters(30);
        scheduler.runPending();
    }
    QString file(const QString& base, int part = 0) const {
        return folder.filePath(RecordingFileNames::fileName(base, manager->recordingStamp(), part > 0, part,
                                                            recordingFileExtension(manager->recordingFormat())));
    }

    ManualScheduler scheduler;
    MemorySettings settings;
    QTemporaryDir folder;
    std::unique_ptr<MixerState> mixer;
    SchedulerTicker* ticker = nullptr;
    std::unique_ptr<RecordingManager> manager;
    std::int64_t sample_ = 0;
};

TEST_F(RecordingManagerTest, ProgramAndAnArmedInputGiveTwoFilesWithPictureAndSound) {
    auto card = camera("Card");
    auto video = network("Clip player");
    mixer->setProgramInputID(video->id());
    manager->toggleISO(video->id());
    start();
    ASSERT_TRUE(manager->isRecording());
    EXPECT_EQ(ticker->lastPeriod, 1.0 / 25);
    ticks(25, {video});
    const QString stamp = manager->recordingStamp();
    stop();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(filesIn(folder.path()),
              (QStringList{"Clip player " + stamp + ".mov", "Program " + stamp + ".mov"}));
    for (const char* base : {"Program", "Clip player"}) {
        const QString name = QString::fromUtf8(base);
        SCOPED_TRACE(name.toStdString());
        const auto probed = probe(folder.filePath(name + " " + stamp + ".mov"));
        const auto v = streamOf(probed, "video");
        ASSERT_FALSE(v.is_null());
        EXPECT_EQ(v["width"], name == "Program" ? 1920 : 64);
        EXPECT_EQ(countStreams(probed, "audio"), 1);
        // Each file starts once sound reached the mix, with the first frame after that.
        const double duration = std::stod(str(probed["format"], "duration"));
        EXPECT_GT(duration, 0.75);
        EXPECT_LT(duration, 1.05);
    }
    EXPECT_EQ(manager->finishingWriterCount(), 0u);
}

TEST_F(RecordingManagerTest, StartAndStopChangeNothingTwice) {
    camera("Cam");
    int changes = 0;
    auto token = manager->observeState([&] { ++changes; });
    start();
    manager->startRecording();
    EXPECT_EQ(changes, 1);
    ticks(13);
    EXPECT_DOUBLE_EQ(manager->elapsed(), 0.5);  // refreshed every half second
    stop();
    manager->stopRecording();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(manager->elapsed(), 0);
    // The next recording counts from 0 again.
    start();
    EXPECT_EQ(manager->elapsed(), 0);
    ticks(13);
    EXPECT_DOUBLE_EQ(manager->elapsed(), 0.5);
    stop();
}

TEST_F(RecordingManagerTest, NothingToRecordDoesNotStartAndSaysWhy) {
    LogCollector log("kalmo.RecordingManager");
    auto mic = add(std::make_shared<RecordInput>("Mic", InputKind::audioDevice));
    auto clip = add(std::make_shared<RecordInput>("Clip", InputKind::mediaFile));
    manager->settings().setRecordProgramEnabled(false);
    manager->settings().setRecordingFolderURL(std::nullopt);
    int asked = 0;
    manager->setFolderChooser([&](const RecordingManager::FolderAnswer& answer) {
        ++asked;
        answer(folder.path());
    });
    manager->toggleISO(mic->id());
    manager->toggleISO(clip->id());
    manager->startRecording();
    EXPECT_EQ(asked, 1);  // the folder is asked first, and remembered
    EXPECT_EQ(settings.value(RecordingSettings::folderPathKey).toString(), folder.path());
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(manager->startFailure(), RecordingManager::nothingToRecordText);
    EXPECT_EQ(ticker->starts, 0);
    const auto lines = log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l == "startRecording: aborted — Record Program is off and no ISO is armed, which would write zero files";
    }));
    // An armed input removed from the strip since gets no file either.
    auto cam = camera("Cam");
    manager->toggleISO(cam->id());
    mixer->removeInput(cam->id());
    manager->startRecording();
    EXPECT_FALSE(manager->isRecording());
    // With a camera armed it starts, and the reason goes.
    manager->toggleISO(camera("Cam 2")->id());
    start();
    EXPECT_TRUE(manager->isRecording());
    EXPECT_TRUE(manager->startFailure().isEmpty());
    stop();
    EXPECT_TRUE(filesIn(folder.path()).join(",").startsWith("Cam 2 "));
}

TEST_F(RecordingManagerTest, CancellingTheFolderPanelStartsNothing) {
    camera("Cam");
    manager->settings().setRecordingFolderURL(std::nullopt);
    manager->setFolderChooser([](const RecordingManager::FolderAnswer& answer) { answer(std::nullopt); });
    manager->startRecording();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(settings.contains(RecordingSettings::folderPathKey));
    EXPECT_TRUE(manager->startFailure().isEmpty());
}

TEST_F(RecordingManagerTest, TheFrameIndexFollowsRealTimeAndNeverRepeats) {
    manager->settings().setRecordProgramEnabled(false);
    for (const auto& [rate, late] : {std::pair{FrameRate::p25, 7}, std::pair{FrameRate::p29_97, 8}}) {
        SCOPED_TRACE(toRaw(rate).toStdString());
        mixer->setFrameRate(rate);
        auto cam = camera("Cam");
        manager->settings().setIsoEnabledInputIDs({cam->id()});
        start();
        ticker->stop();  // the test ticks by hand from here
        const MediaTime period = frameDuration(rate);
        EXPECT_EQ(manager->recordingFrameDuration(), period);
        EXPECT_EQ(manager->frameIndex(), 1);  // the first tick, at once, shows one period
        scheduler.advance(period.seconds());
        manager->captureTick();
        EXPECT_EQ(manager->frameIndex(), 2);
        // 0.21 s late: the index moves to real time, leaving a gap.
        scheduler.advance(period.seconds() + 0.21);
        manager->captureTick();
        EXPECT_EQ(manager->frameIndex(), late);
        // Back-to-back ticks after a stall: one period each.
        manager->captureTick();
        manager->captureTick();
        EXPECT_EQ(manager->frameIndex(), late + 2);
        stop();
        mixer->removeInput(cam->id());
    }
}

// Program is composed on the clock's beat, each time as late as the main thread gets to
// the tick. Wherever Record falls against the beat, the file gets one picture a period:
// none lost, none repeated.
TEST_F(RecordingManagerTest, ProgramComposedOnTheBeatFillsEveryPeriodWhereverRecordFalls) {
    mixer->setFrameRate(FrameRate::p30);
    auto cam = camera("Cam");
    mixer->setProgramInputID(cam->id());
    const double period = 1.0 / 30;
    for (const double phase : startPhasesOnTheBeat) {
        SCOPED_TRACE(phase);
        ticker->beat = scheduler.now() - phase * period;
        manager->startRecording();
        ticker->stop();  // the test ticks by hand from here, on the beat
        scheduler.runPending();  // the first tick, at once
        // The clock's second tick comes on the first beat at least half a period on.
        double beat = *ticker->beat + std::ceil(phase + 0.5) * period;
        for (std::size_t k = 0; k < 40; ++k, beat += period) {
            manager->waitForRenders();
            manager->waitUntilWritten();
            scheduler.runPending();
            scheduler.advance(beat + tickTakenUpLate[k % tickTakenUpLate.size()] * period - scheduler.now());
            manager->captureTick();
        }
        stop();
        EXPECT_EQ(manager->frameLosses().total(), 0);
        const std::vector<double> times = packetTimes(file("Program"), "v");
        ASSERT_GE(times.size(), 40u);
        for (std::size_t i = 1; i < times.size(); ++i) ASSERT_NEAR(times[i] - times[i - 1], period, 1e-3) << i;
        scheduler.advance(1.0);  // the next recording has a name of its own
    }
}

TEST_F(RecordingManagerTest, OneProgramRenderIsInFlightAtATime) {
    auto cam = camera("Cam");
    mixer->setProgramInputID(cam->id());
    const int before = cam->reads();
    manager->startRecording();
    scheduler.runPending();  // tick 1 composes Program and sends a render
    EXPECT_EQ(cam->reads(), before + 1);
    // Two more ticks while that render has not come back: no second render.
    manager->captureTick();
    manager->captureTick();
    EXPECT_EQ(cam->reads(), before + 1);
    manager->waitForRenders();
    scheduler.runPending();
    scheduler.advance(manager->recordingFrameDuration().seconds());  // the next tick
    EXPECT_EQ(cam->reads(), before + 2);
    // The render sent now comes back after the stop and is let go.
    stop();
    manager->waitForRenders();
    scheduler.runPending();
    EXPECT_EQ(manager->programRecorder(), nullptr);
}

TEST_F(RecordingManagerTest, ProgramIsRecordedAtTheCanvasSize) {
    auto video = network("Video");
    mixer->setProgramInputID(video->id());
    struct Case {
        CanvasMode canvas;
        Dual4KOutputResolution resolution;
        int width, height;
    };
    // The HD canvas's 1920 x 1080 is seen in the first test; the whole 2 x 4K canvas at
    // full resolution follows the network outputs' rule (7680 x 2160), which the render
    // tests cover.
    for (const Case& c : {Case{CanvasMode::dual4k, Dual4KOutputResolution::standard4K, 3840, 1080}}) {
        SCOPED_TRACE(c.width);
        mixer->setCanvasMode(c.canvas);
        mixer->setDual4KOutputResolution(c.resolution);
        start();
        ticks(2, {video});
        const QString path = file("Program");
        stop();
        const auto stream = streamOf(probe(path), "video");
        ASSERT_FALSE(stream.is_null());
        EXPECT_EQ(stream["width"], c.width);
        EXPECT_EQ(stream["height"], c.height);
        QFile::remove(path);
    }
}

TEST_F(RecordingManagerTest, ACroppedISOIsRenderedAtTheInputsOwnSize) {
    manager->settings().setRecordProgramEnabled(false);
    auto cam = camera("Cam", 96, 54);
    mixer->setInputCrop(InputCrop{0.25, 0.25, 0, 0}, cam->id());
    manager->toggleISO(cam->id());
    start();
    // The first tick sends a render; its frame reaches the file from the next tick on.
    EXPECT_FALSE(manager->isoRecorder(cam->id())->didStartWriting());
    ticks(5);
    const QString path = file("Cam");
    stop();
    const auto probed = probe(path, {"-count_frames"});
    const auto video = streamOf(probed, "video");
    EXPECT_EQ(video["width"], 96);
    EXPECT_EQ(video["height"], 54);
    EXPECT_EQ(str(video, "nb_read_frames"), "5");
}

// Program and a cropped ISO go in a tick after their period, once rendered: a Stop more
// than half a period after the last tick owes that tick's period, and its pictures,
// rendered and waiting, go in.
TEST_F(RecordingManagerTest, AStopLateInAPeriodKeepsThePicturesRenderedForIt) {
    auto cam = camera("Cam", 96, 54);
    mixer->setProgramInputID(cam->id());
    mixer->setInputCrop(InputCrop{0.25, 0.25, 0, 0}, cam->id());
    manager->toggleISO(cam->id());
    start();
    ticks(10);
    manager->waitForRenders();
    scheduler.runPending();
    scheduler.advance(0.6 * manager->recordingFrameDuration().seconds());
    stop();
    EXPECT_EQ(manager->frameLosses().total(), 0);
    for (const QString base : {"Program", "Cam"}) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_EQ(packetTimes(file(base), "v").size(), 11u) << "periods 0 to 10, the last one Stop's";
    }
}

TEST_F(RecordingManagerTest, SoundCarriesTheFaderGainAndAMutedISOIsSilent) {
    auto a = network("A");
    auto b = network("B");
    mixer->setProgramInputID(a->id());
    mixer->setFaderGain(0.5f, a->id());
    manager->toggleISO(a->id());
    manager->toggleISO(b->id());
    start();
    ticks(15, {a, b});
    // Muted from here on: its file keeps its time with silence.
    mixer->setInputMuted(true, b->id());
    ticks(25, {a, b});
    const QString program = file("Program"), isoA = file("A"), isoB = file("B");
    stop();
    // A sine of 0.5 at a gain of 0.5 peaks at 0.25: -12 dB.
    EXPECT_NEAR(maxVolume(program), -12.0, 0.5);
    EXPECT_NEAR(maxVolume(isoA), -12.0, 0.5);
    EXPECT_NEAR(maxVolume(isoB), -6.0, 0.5);
    EXPECT_LT(maxVolume(isoB, 0.9), -90.0);
    EXPECT_NEAR(durationOf(isoB), durationOf(isoA), 0.05);
    // Every buffer of every source was drained for the recording, none for anyone else.
    EXPECT_EQ(b->queues.queuedCount(AudioConsumer::recording), 0u);
    EXPECT_GT(b->queues.queuedCount(AudioConsumer::networkOutputs), 0u);
}

// A T-bar move hands Program's sound over at half way, in the file as on the speakers:
// the outgoing source alone below it, the incoming one alone from it on.
TEST_F(RecordingManagerTest, ATBarMoveHandsTheSoundOverAtHalfWayInTheFile) {
    auto out = network("Out");  // -6 dB
    auto in = network("In");    // -20 dB
    mixer->setProgramInputID(out->id());
    mixer->setPreviewInputID(in->id());
    start();
    auto second = [&](double tbar) {
        if (tbar > 0) mixer->setManualTransitionProgress(tbar);
        secondOfTwoSources(*out, *in);
    };
    second(0);
    second(0.1);  // Program is the incoming source's from here on, its sound not yet
    second(0.3);
    second(0.6);  // handed over
    second(0.4);  // and back
    second(1.0);
    ASSERT_EQ(mixer->programInputID(), in->id());
    const QString program = file("Program");
    stop();
    struct Window {
        double from;
        double level;
        const char* what;
    };
    for (const Window& w : std::vector<Window>{{0.2, -6.0, "before the move"},
                                               {1.2, -6.0, "at 0.1"},
                                               {2.2, -6.0, "at 0.3"},
                                               {3.2, -20.0, "at 0.6"},
                                               {4.2, -6.0, "back at 0.4"},
                                               {5.2, -20.0, "after the move"}})
        EXPECT_NEAR(maxVolume(program, w.from, 0.6), w.level, 0.5) << w.what;
}

// A Cut while the T-bar stands part way ends the move's sound hand-over: the input the
// Cut puts on Program is in the file from the Cut on, wherever the T-bar goes after.
TEST_F(RecordingManagerTest, ACutInTheMiddleOfAMoveKeepsTheTakenSoundInTheFile) {
    auto out = network("Out");  // -6 dB
    auto in = network("In");    // -20 dB
    mixer->setProgramInputID(out->id());
    mixer->setPreviewInputID(in->id());
    start();
    auto second = [&](const std::function<void()>& operatorDoes) {
        operatorDoes();
        secondOfTwoSources(*out, *in);
    };
    second([] {});
    second([&] { mixer->setManualTransitionProgress(0.3); });
    second([&] { mixer->cut(); });  // back to Out, which Preview holds during the move
    second([&] { mixer->setManualTransitionProgress(0.6); });
    second([&] { mixer->setManualTransitionProgress(1.0); });
    ASSERT_EQ(mixer->programInputID(), out->id());
    const QString program = file("Program");
    stop();
    for (const double from : {0.2, 1.2, 2.2, 3.2, 4.2})
        EXPECT_NEAR(maxVolume(program, from, 0.6), -6.0, 0.5) << "from " << from << " s";
}

TEST_F(RecordingManagerTest, SplitPartsRollTogetherAndTakeTheFormatOfTheirMoment) {
    manager->settings().setRecordProgramEnabled(false);
    manager->settings().setRecordSplitEnabled(true);
    manager->settings().setRecordSplitMinutes(0);  // 0 or less splits every minute
    auto a = camera("Cam A");
    auto b = network("Cam B");
    manager->toggleISO(a->id());
    manager->toggleISO(b->id());
    start();
    EXPECT_EQ(manager->recordingSplitSeconds(), 60);
    ticks(25 * 60 - 2, {b});  // 59.92 s
    EXPECT_EQ(manager->currentRecordingPart(), 1);
    // Changing the settings now changes nothing of this recording but the next part's format.
    manager->settings().setRecordSplitMinutes(5);
    manager->settings().setRecordingFormat(RecordingFormat::h264);
    ticks(3, {b});  // past 60 s: part 2 began for every file on the same tick
    EXPECT_EQ(manager->currentRecordingPart(), 2);
    ticks(25 * 60, {b});  // a minute later: part 3
    EXPECT_EQ(manager->currentRecordingPart(), 3);
    ticks(12, {b});
    const QString stamp = manager->recordingStamp();
    stop();
    EXPECT_EQ(filesIn(folder.path()),
              (QStringList{"Cam A " + stamp + " part1.mov", "Cam A " + stamp + " part2.mp4",
                           "Cam A " + stamp + " part3.mp4", "Cam B " + stamp + " part1.mov",
                           "Cam B " + stamp + " part2.mp4", "Cam B " + stamp + " part3.mp4"}));
    for (const char* base : {"Cam A ", "Cam B "}) {
        SCOPED_TRACE(base);
        const QString prefix = folder.filePath(base + stamp);
        EXPECT_NEAR(durationOf(prefix + " part1.mov"), 60.0, 0.1);
        EXPECT_NEAR(durationOf(prefix + " part2.mp4"), 60.0, 0.1);
        EXPECT_NEAR(durationOf(prefix + " part3.mp4"), 0.56, 0.15);
    }
    EXPECT_EQ(countStreams(probe(folder.filePath("Cam B " + stamp + " part2.mp4")), "audio"), 1);
    EXPECT_EQ(countStreams(probe(folder.filePath("Cam A " + stamp + " part2.mp4")), "audio"), 0);
}

TEST_F(RecordingManagerTest, QuittingDuringARecordingLeavesEveryFileFinished) {
    auto cam = camera("Cam");
    auto net = network("Net");
    mixer->setProgramInputID(net->id());
    manager->toggleISO(cam->id());
    manager->toggleISO(net->id());
    manager->settings().setRecordingFormat(RecordingFormat::h264);
    start();
    ticks(20, {net});
    const QStringList paths{file("Program"), file("Cam"), file("Net")};
    manager->finishForTermination();
    EXPECT_FALSE(manager->isRecording());
    // The application waits for them with the show running; here nothing else runs.
    EXPECT_TRUE(manager->waitForWriters(RecordingManager::quitWaitSeconds));
    EXPECT_EQ(manager->unfinishedFileCount(), 0u);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_GT(durationOf(path), 0.5);
    }
}

TEST_F(RecordingManagerTest, AFileThatCannotBeMadeStopsTheRecordingAndSaysWhy) {
    LogCollector log("kalmo.RecordingManager");
    manager->settings().setRecordProgramEnabled(false);
    manager->settings().setRecordSplitEnabled(true);
    manager->settings().setRecordSplitMinutes(1);
    auto cam = camera("Cam");
    manager->toggleISO(cam->id());
    start();
    // Before the next part's file is opened (ahead of its roll).
    ticks(25 * 60 - static_cast<int>(25 * (RecordingManager::openNextPartAheadSeconds + 1)));
    // The folder goes, and a file takes its name: the next part cannot be made, by
    // anybody.
    const QString stamp = manager->recordingStamp();
    const QString moved = folder.path() + "-moved";
    ASSERT_TRUE(QDir().rename(folder.path(), moved));
    // Puts the folder back whatever happens, so the temporary folder goes with the test.
    struct Restore {
        QString path, moved;
        ~Restore() {
            QFile::remove(path);
            QDir().rename(moved, path);
        }
    } restore{folder.path(), moved};
    {
        QFile blocker(folder.path());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ticks(25 * 2);
    for (int i = 0; i < 200 && manager->isRecording(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scheduler.runPending();
    }
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(manager->startFailure().startsWith("Recording stopped — “Cam " + stamp + " part2.mov” could not be written: "))
        << manager->startFailure().toStdString();
    EXPECT_FALSE(log.messages().empty());
    // The part written before is whole, up to the stop.
    manager->waitForWriters(30);
    EXPECT_GT(durationOf(moved + "/Cam " + stamp + " part1.mov"), 60.0 - RecordingManager::openNextPartAheadSeconds - 0.1);
}

TEST_F(RecordingManagerTest, AFullDiskStopsTheRecordingWithEveryFileFinished) {
    QTemporaryDir mountPoint;
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=40m", "tmpfs", mountPoint.path()});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        GTEST_SKIP() << "no small file system can be mounted here; the unwritable-folder case covers the failure path";
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute("umount", {path}); }
    } unmount{mountPoint.path()};

    manager->settings().setRecordingFolderURL(mountPoint.path());
    manager->settings().setRecordingFormat(RecordingFormat::proResHQ);
    manager->settings().setRecordProgramEnabled(false);
    auto a = camera("Busy A", 640, 360);
    auto b = camera("Busy B", 640, 360);
    manager->toggleISO(a->id());
    manager->toggleISO(b->id());
    start();
    const QString pathA = QDir(mountPoint.path()).filePath(QFileInfo(file("Busy A")).fileName());
    const QString pathB = QDir(mountPoint.path()).filePath(QFileInfo(file("Busy B")).fileName());
    for (int k = 0; k < 1000 && manager->isRecording(); ++k) {
        a->show(busyFrame(640, 360, k));
        b->show(busyFrame(640, 360, k + 500));
        ticks(1);
    }
    for (int i = 0; i < 200 && manager->isRecording(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scheduler.runPending();
    }
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(manager->startFailure().endsWith("the disk is full")) << manager->startFailure().toStdString();
    manager->waitForWriters(30);
    for (const QString& path : {pathA, pathB}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_GT(durationOf(path), 0.2);
    }
    manager.reset();
}

TEST_F(RecordingManagerTest, TheLevelMeterFollowsProgramSoundTenTimesASecond) {
    auto a = network("A");
    auto b = network("B");
    mixer->setProgramInputID(a->id());
    std::vector<float> seen;
    auto token = manager->audioLevelMeter().observeLevel([&](float l) { seen.push_back(l); });
    a->queues.append(constant(48000, 2, 480, 0.5f));
    scheduler.advance(0.1);
    EXPECT_FLOAT_EQ(manager->audioLevelMeter().level(), 1.0f);  // 0.5 x 2.24, capped
    // A sine of 0.5 reads 0.79; B is not Program and is not heard however loud.
    a->queues.append(sine(48000, 2, 4800, 100, 0.5f));
    b->queues.append(constant(48000, 2, 480, 0.9f));
    scheduler.advance(0.1);
    EXPECT_NEAR(manager->audioLevelMeter().level(), 0.79f, 0.01f);
    // The meter drained nothing.
    EXPECT_EQ(a->queues.queuedCount(AudioConsumer::recording), 2u);
    // Without Program sound it falls by 0.6 a tick.
    mixer->setProgramInputID(std::nullopt);
    scheduler.advance(0.1);
    EXPECT_NEAR(manager->audioLevelMeter().level(), 0.79f * 0.6f, 0.01f);
    scheduler.advance(0.1);
    EXPECT_NEAR(manager->audioLevelMeter().level(), 0.79f * 0.36f, 0.01f);
    // Without a mixer it drops to 0 at once.
    manager->stopRecording();
    mixer.reset();
    scheduler.advance(0.1);
    EXPECT_EQ(manager->audioLevelMeter().level(), 0.0f);
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(RecordingManagerTest, WithRecordProgramOffProgramSoundIsNotGatheredSoNothingPilesUp) {
    auto cam = camera("Cam");
    auto a = network("A");
    mixer->setProgramInputID(a->id());
    recordISOAlone(cam->id());
    ASSERT_TRUE(manager->isRecording());
    ASSERT_EQ(manager->programRecorder(), nullptr);
    // A minute of Program sound that no file takes: what is held stays flat (nothing
    // beyond the tick's own sound), not a growing minute of it.
    for (int second = 0; second < 60; ++second) {
        ticks(25, {a});
        ASSERT_LE(manager->audioPath().heldFrames(), 48000 / 25) << "after " << second + 1 << " s";
    }
    stop();
}

TEST_F(RecordingManagerTest, MissingProgramSoundIsLoggedOnceWhenItStaysAway) {
    LogCollector log("kalmo.RecordingManager");
    auto a = network("A");
    mixer->setProgramInputID(a->id());
    RecordingAudioPath path;
    auto lines = [&] {
        int n = 0;
        for (const QString& l : log.messages()) n += l.contains("now has none") ? 1 : 0;
        return n;
    };
    // Sound on every other tick for two seconds: nothing to report.
    for (int k = 1; k <= 50; ++k) {
        if (k % 2) a->queues.append(constant(48000, 2, 3840, 0.1f));
        path.gather(*mixer, k * 0.04, k * 0.04, {});
    }
    EXPECT_EQ(lines(), 0);
    // Gone for good: one line, after a second.
    for (int k = 51; k <= 100; ++k) path.gather(*mixer, k * 0.04, k * 0.04, {});
    EXPECT_EQ(lines(), 1);
    // Back, and gone again: one more.
    a->queues.append(constant(48000, 2, 1920, 0.1f));
    for (int k = 101; k <= 150; ++k) path.gather(*mixer, k * 0.04, k * 0.04, {});
    EXPECT_EQ(lines(), 2);
}

// A microphone in Program's sound that stops delivering for 0.6 s (longer than sound is
// waited for) leaves one break in the recording, shown beside the lost frames with its
// length and logged once; one that the operator mutes, for as long or briefly, is no
// break at all.
TEST_F(RecordingManagerTest, AStalledDeviceIsOneSoundBreakShownAndLoggedOnceAndAMutedOneIsNone) {
    struct Case {
        const char* what;
        bool muted;  // rather than stalled
        int ticks;   // how long
        std::int64_t breaks;
    };
    for (const Case c : {Case{"stalled", false, 15, 1}, Case{"muted", true, 15, 0}, Case{"muted briefly", true, 5, 0}}) {
        SCOPED_TRACE(c.what);
        LogCollector log("kalmo.RecordingManager");
        auto cam = camera("Cam");
        mixer->setProgramInputID(cam->id());
        auto mic = add(std::make_shared<RecordInput>("Mic", InputKind::audioDevice));
        start();
        ticks(50, {mic});
        if (c.muted) {
            mixer->setInputMuted(true, mic->id());
            ticks(c.ticks, {mic});
            mixer->setInputMuted(false, mic->id());
        } else {
            ticks(c.ticks);
        }
        ticks(75, {mic});
        EXPECT_EQ(manager->frameLosses().soundBreaks, c.breaks);
        EXPECT_EQ(manager->frameLosses().total(), 0) << "a break in the sound is no lost frame";
        if (c.breaks > 0) {
            EXPECT_NEAR(static_cast<double>(manager->frameLosses().soundBreakMilliseconds), 600.0, 60.0);
        }
        int lines = 0;
        for (const QString& l : log.messages()) lines += l.contains("silence put in") && l.contains("Mic") ? 1 : 0;
        EXPECT_EQ(lines, c.breaks);
        stop();
        // Kept after Stop, for the operator to read.
        EXPECT_EQ(manager->frameLosses().soundBreaks, c.breaks);
        mixer->removeInput(mic->id());
        mixer->removeInput(cam->id());
    }
}

TEST_F(RecordingManagerTest, ANetworkInputsSoundStartsWhereItArrivesAndADevicesEndsThere) {
    // A network sender hands a block over as it begins; a device once it is captured.
    auto net = network("N");
    auto mic = add(std::make_shared<RecordInput>("Mic", InputKind::audioDevice));
    RecordingAudioPath path;
    net->queues.append(constant(48000, 2, 1920, 0.1f));
    mic->queues.append(constant(48000, 2, 1920, 0.1f));
    path.gather(*mixer, 1.0, 1.0, {net->id(), mic->id()});
    const auto fromNet = path.takeISO(net->id(), 2.0, true);
    const auto fromMic = path.takeISO(mic->id(), 2.0, true);
    ASSERT_TRUE(fromNet && fromMic);
    EXPECT_EQ(fromNet->position, 48000);
    EXPECT_EQ(fromMic->position, 48000 - 1920);
}

// Holds every writer at one step (finishing its file, or writing a picture) until
// released; released at the latest when it goes, before the manager does.
class HeldWriters {
public:
    explicit HeldWriters(ChannelWriter::Step step) {
        ChannelWriter::setStepHookForTesting([this, step](ChannelWriter::Step now) {
            if (now != step) return;
            std::unique_lock lock(mutex_);
            ++waiting_;
            wake_.wait(lock, [&] { return !holding_; });
        });
    }
    ~HeldWriters() {
        release();
        ChannelWriter::setStepHookForTesting({});
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        wake_.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool holding_ = true;
    int waiting_ = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(RecordingManagerTest, StopAndQuitNeverWaitForTheWriters) {
    auto net = network("Net");
    mixer->setProgramInputID(net->id());
    manager->settings().setRecordingFormat(RecordingFormat::h264);
    HeldWriters held(ChannelWriter::Step::finish);
    start();
    ticks(10, {net});
    // A writer that takes its time finishing the file does not hold the main thread.
    auto begun = std::chrono::steady_clock::now();
    manager->stopRecording();
    EXPECT_LT(secondsSince(begun), 1.0) << "stop waited for the writer";
    EXPECT_FALSE(manager->isRecording()) << "a stop still finishing is not recording";
    EXPECT_EQ(manager->elapsed(), 0);
    EXPECT_EQ(manager->unfinishedFileCount(), 1u);
    // The next recording starts while the last file is still being finished.
    start();
    ticks(10, {net});
    EXPECT_TRUE(manager->isRecording());
    begun = std::chrono::steady_clock::now();
    manager->finishForTermination();
    EXPECT_LT(secondsSince(begun), 1.0) << "quit waited for the writers";
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(manager->unfinishedFileCount(), 2u);
    manager->startRecording();
    EXPECT_FALSE(manager->isRecording()) << "nothing starts once quitting began";
    held.release();
    EXPECT_TRUE(manager->waitForWriters(30));
    EXPECT_EQ(manager->unfinishedFileCount(), 0u);
    const QStringList files = filesIn(folder.path());
    ASSERT_EQ(files.size(), 2);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_GT(durationOf(folder.filePath(name)), 0.2);
    }
}

TEST_F(RecordingManagerTest, LostFramesShowAndAreLoggedOncePerSpell) {
    LogCollector log("kalmo.RecordingManager");
    const auto lines = [&](const QString& start) {
        int n = 0;
        for (const QString& m : log.messages()) n += m.startsWith(start) ? 1 : 0;
        return n;
    };
    auto cam = camera("Cam");
    manager->settings().setRecordProgramEnabled(false);
    manager->toggleISO(cam->id());
    int changes = 0;
    auto token = manager->observe([&] { ++changes; });
    const double period = manager->recordingFrameDuration().seconds();
    const auto stall = [&](HeldWriters& held, int periods) {
        held.hold();
        for (int i = 0; i < periods; ++i) {
            scheduler.advance(period);
            scheduler.runPending();
            if (i == 0)
                for (int k = 0; k < 500 && held.waiting() == 0; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    const int queued = ChannelWriter::maxQueuedFramesFor(manager->recordingFrameDuration());
    HeldWriters held(ChannelWriter::Step::picture);
    held.release();
    // A writer slow to get going (its file opening, its encoder warming up), or held up
    // for a moment later, loses nothing while its pictures wait: the queue lasts a second.
    start();
    stall(held, queued - 2);
    held.release();
    manager->waitUntilWritten();
    ticks(30);
    stall(held, queued - 2);
    held.release();
    manager->waitUntilWritten();
    EXPECT_EQ(manager->lostFrames(), 0);
    EXPECT_FALSE(manager->isLosingFrames());

    // Later the writer stalls for longer (a machine too small for what is armed): its
    // queue fills up.
    const int before = changes;
    stall(held, queued + 20);
    EXPECT_GT(manager->lostFrames(), 0);
    EXPECT_TRUE(manager->isLosingFrames());
    EXPECT_GT(changes, before) << "the record control hears of it";
    EXPECT_EQ(lines("losing frames"), 1);
    held.release();
    manager->waitUntilWritten();
    ticks(30);  // more than a second without a loss ends the spell
    EXPECT_FALSE(manager->isLosingFrames());
    const std::int64_t firstSpell = manager->lostFrames();
    EXPECT_EQ(lines("stopped losing frames: " + QString::number(firstSpell) + " frame(s)"), 1);
    EXPECT_EQ(manager->frameLosses().encoderBehind, firstSpell) << "the encoder was behind: its queue was full";
    ticks(5);
    EXPECT_EQ(manager->lostFrames(), firstSpell) << "the count stays for the rest of the recording";

    stall(held, queued + 20);
    EXPECT_TRUE(manager->isLosingFrames());
    EXPECT_EQ(lines("losing frames"), 2) << "one line per spell";
    const std::int64_t secondSpell = manager->lostFrames() - firstSpell;
    EXPECT_GT(secondSpell, 0);
    held.release();
    stop();
    EXPECT_FALSE(manager->isLosingFrames()) << "a stop ends the spell";
    EXPECT_EQ(lines("stopped losing frames: "), 2);
    // The spell's own count and causes, not the recording's.
    const FrameLosses second = manager->frameLosses().since({0, firstSpell, 0});
    EXPECT_EQ(log.messages().back(), "stopped losing frames: " + QString::number(second.total()) +
                                         " frame(s) lost in that spell (" + second.causesText() + ")");
    EXPECT_GT(manager->lostFrames(), 0) << "kept after Stop";
    // The next recording starts with none.
    start();
    EXPECT_EQ(manager->lostFrames(), 0);
    stop();
}

// A writer whose encoder manages only two pictures in every three periods: once its
// queue is full, one picture in three is left out, never two periods in a row, and the
// file lacks exactly what the console counts.
TEST_F(RecordingManagerTest, AWriterThatCannotKeepUpLeavesPicturesOutEvenly) {
    auto cam = camera("Cam");
    manager->settings().setRecordProgramEnabled(false);
    manager->toggleISO(cam->id());
    // The writer encodes a picture for each grant. After each one it has taken the next
    // picture from its queue (there is always one) before the next tick, so the room
    // each tick finds in the queue does not hang on thread timing.
    std::mutex mutex;
    std::condition_variable changed;
    int granted = 0;
    int entered = 0;
    int taken = 0;
    ChannelWriter::setStepHookForTesting([&](ChannelWriter::Step step) {
        if (step != ChannelWriter::Step::picture) return;
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return taken < granted; });
        ++taken;
    });
    const auto grant = [&] {
        std::unique_lock lock(mutex);
        ++granted;
        changed.notify_all();
        changed.wait(lock, [&] { return taken == granted && entered == taken + 1; });
    };
    const double period = manager->recordingFrameDuration().seconds();
    const int queued = ChannelWriter::maxQueuedFramesFor(manager->recordingFrameDuration());
    manager->startRecording();
    const int warmUp = 4;  // pictures wait before the first grant
    const int periods = 3 * queued + 90;
    for (int k = 0; k < periods; ++k) {
        scheduler.runPending();
        manager->waitForRenders();
        scheduler.runPending();
        if (k >= warmUp && k % 3 != 2) grant();
        scheduler.advance(period);
    }
    {
        std::lock_guard lock(mutex);
        granted = std::numeric_limits<int>::max();  // the encoder keeps up again
        changed.notify_all();
    }
    manager->waitUntilWritten();
    ticks(5);
    stop();
    ChannelWriter::setStepHookForTesting({});
    const FrameLosses losses = manager->frameLosses();

    EXPECT_EQ(losses.total(), losses.encoderBehind);
    EXPECT_NEAR(losses.total(), (periods - 3 * queued) / 3, 3) << "one in three once the queue is full";
    const std::vector<double> times = packetTimes(file("Cam"), "v");
    ASSERT_GT(times.size(), 2u);
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_LT(times[i] - times[i - 1], 2.5 * period) << "two periods in a row left out before " << times[i] << " s";
    const auto spanned = std::llround((times.back() - times.front()) / period) + 1;
    EXPECT_EQ(spanned - static_cast<long long>(times.size()), manager->lostFrames()) << "what the file lacks";
}

// A camera whose pictures stop for a while: each period without a new picture is counted
// once, as the source's, and the file holds exactly the others.
TEST_F(RecordingManagerTest, PeriodsASourceSentNothingForAreCountedAsWhatTheFileLacks) {
    auto cam = camera("Cam");
    recordISOAlone(cam->id());
    ticks(14);
    cam->live = false;  // the same picture at every look: nothing new comes
    ticks(10);
    cam->live = true;
    ticks(15);
    stop();
    const FrameLosses losses = manager->frameLosses();
    EXPECT_NEAR(losses.sourceSentNone, 10, 1) << "ten periods without a new picture";
    EXPECT_EQ(losses.total(), losses.sourceSentNone);
    const std::vector<double> times = packetTimes(file("Cam"), "v");
    const double period = manager->recordingFrameDuration().seconds();
    ASSERT_FALSE(times.empty());
    const auto periods = std::llround((times.back() - times.front()) / period) + 1;
    EXPECT_EQ(periods - static_cast<long long>(times.size()), losses.total()) << "what the file lacks";
}

// The same with a crop, which renders the input's picture: a picture that did not
// change is not rendered again, nor written as a new one.
TEST_F(RecordingManagerTest, ACroppedSourceThatSentNothingNewGetsNoPictureForItAndItIsCounted) {
    auto cam = camera("Cam");
    mixer->setInputCrop(InputCrop{0.25, 0.25, 0, 0}, cam->id());
    recordISOAlone(cam->id());
    ticks(14);
    cam->live = false;
    ticks(10);
    cam->live = true;
    ticks(15);
    stop();
    const FrameLosses losses = manager->frameLosses();
    EXPECT_NEAR(losses.sourceSentNone, 10, 1) << "ten periods without a new picture";
    EXPECT_EQ(losses.total(), losses.sourceSentNone);
    EXPECT_EQ(manager->frameLossesByFile(), (std::vector<FileFrameLosses>{{"Cam", losses}})) << "the file that lost them";
    const std::vector<double> times = packetTimes(file("Cam"), "v");
    const double period = manager->recordingFrameDuration().seconds();
    ASSERT_FALSE(times.empty());
    const auto periods = std::llround((times.back() - times.front()) / period) + 1;
    EXPECT_EQ(periods - static_cast<long long>(times.size()), losses.total()) << "what the file lacks";
}

// A network source that sends a picture every period, each arriving a third of a period
// after a tick, as the console's network inputs keep them for a recording.
class ArrivingInput : public RecordInput, public ArrivedFrameSource {
public:
    explicit ArrivingInput(const QString& name) : RecordInput(name, InputKind::ndi) {}
    void keepArrivedFrames(bool keep) override { kept_ += keep ? 1 : -1; }
    std::vector<Arrived> takeArrivedFrames() override { return std::exchange(arrived_, {}); }
    void keepPicturesReady(std::size_t count) override { picturesReady = count; }
    std::size_t picturesReady = 0;
    // A new picture arrives at `when` (scheduler time) and is shown from then on.
    void send(double when) {
        FramePtr picture = solidFrame(64, 36, 200, 40, 100);
        show(picture);
        if (kept_ > 0) arrived_.push_back({std::move(picture), when});
    }

private:
    int kept_ = 0;
    std::vector<Arrived> arrived_;
};

// Every picture a network source sends goes in its file once, from the period after it
// arrives; the picture it showed when Record was pressed fills the first period, as on
// Program, so the file lacks nothing and the count says so.
TEST_F(RecordingManagerTest, ANetworkSourcesFileStartsWithThePictureItShowedAndLacksWhatIsCounted) {
    auto net = add(std::make_shared<ArrivingInput>("Net"));
    net->send(scheduler.now());
    recordISOAlone(net->id());
    const double period = manager->recordingFrameDuration().seconds();
    for (int k = 0; k < 30; ++k) {
        net->send(scheduler.now() + period / 3);
        // One picture never sent: its period stays empty and is counted as the source's.
        if (k == 20) net->takeArrivedFrames();
        ticks(1);
    }
    stop();
    const FrameLosses losses = manager->frameLosses();
    EXPECT_EQ(losses.total(), 1);
    EXPECT_EQ(losses.sourceSentNone, 1);
    const std::vector<double> times = packetTimes(file("Net"), "v");
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.front(), 0.0, 1e-6) << "the file starts at the recording's first period";
    const auto periods = std::llround((times.back() - times.front()) / period) + 1;
    EXPECT_EQ(periods, 31) << "the picture at Record and the thirty sent after it";
    EXPECT_EQ(periods - static_cast<long long>(times.size()), losses.total()) << "what the file lacks";
}

// A cropped network source at half the recording's rate: each picture it sent goes in
// once, and the periods between are counted as the source's.
TEST_F(RecordingManagerTest, ACroppedNetworkSourceAtHalfRateWritesWhatItSentAndCountsTheRest) {
    auto net = add(std::make_shared<ArrivingInput>("Net"));
    net->live = false;  // the newest picture it sent, not a new one at every look
    mixer->setInputCrop(InputCrop{0.25, 0.25, 0, 0}, net->id());
    net->send(scheduler.now());
    recordISOAlone(net->id());
    const double period = manager->recordingFrameDuration().seconds();
    for (int k = 0; k < 30; ++k) {
        if (k % 2 == 0) net->send(scheduler.now() + period / 3);
        ticks(1);
    }
    stop();
    const FrameLosses losses = manager->frameLosses();
    const std::vector<double> times = packetTimes(file("Net"), "v");
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(static_cast<double>(times.size()), 16, 1) << "the picture at Record and the fifteen sent";
    EXPECT_NEAR(static_cast<double>(losses.sourceSentNone), 15, 1);
    EXPECT_EQ(losses.total(), losses.sourceSentNone);
    const auto periods = std::llround((times.back() - times.front()) / period) + 1;
    EXPECT_EQ(periods - static_cast<long long>(times.size()), losses.total()) << "what the file lacks";
}

// A source held up for a few periods whose pictures then come in together: while they
// are away the Record control says frames are being lost; once they are in the file
// lacks nothing, the count is back to none, and the log closes the spell saying so.
TEST_F(RecordingManagerTest, PicturesThatComeInLateMakeUpForTheLossesShownWhileTheyWereAway) {
    LogCollector log("kalmo.RecordingManager");
    auto net = add(std::make_shared<ArrivingInput>("Net"));
    net->send(scheduler.now());
    recordISOAlone(net->id());
    const double period = manager->recordingFrameDuration().seconds();
    std::int64_t mostShown = 0;
    for (int k = 0; k < 60; ++k) {
        if (k == 23)
            for (int held = 20; held <= 23; ++held) net->send(scheduler.now() + period * 0.9);
        else if (k < 20 || k > 23)
            net->send(scheduler.now() + period / 3);
        ticks(1);
        mostShown = std::max(mostShown, manager->lostFrames());
    }
    EXPECT_GT(mostShown, 0) << "shown while the pictures were away";
    EXPECT_FALSE(manager->isLosingFrames());
    stop();
    EXPECT_EQ(manager->frameLosses().total(), 0);
    EXPECT_EQ(packetTimes(file("Net"), "v").size(), 61u) << "the picture at Record and the sixty sent after it";
    std::vector<QString> spells;
    for (const QString& line : log.messages())
        if (line.contains("losing frames")) spells.push_back(line);
    ASSERT_EQ(spells.size(), 2u);
    EXPECT_TRUE(spells[0].startsWith("losing frames"));
    EXPECT_EQ(spells[1], "stopped losing frames: none lost in that spell, late pictures filled the periods");
}

TEST_F(RecordingManagerTest, AFileWhoseFolderIsRemovedStopsTheRecordingAndSaysSo) {
    QTemporaryDir parent;
    const QString show = parent.filePath("Show");
    ASSERT_TRUE(QDir().mkpath(show));
    manager->settings().setRecordingFolderURL(show);
    auto net = network("Net");
    mixer->setProgramInputID(net->id());
    start();
    ticks(10, {net});
    const QString name = QFileInfo(file("Program")).fileName();
    ASSERT_TRUE(QFileInfo::exists(QDir(show).filePath(name)));
    ASSERT_TRUE(QDir(show).removeRecursively());
    // The writer looks for its file about once a second.
    const auto begun = std::chrono::steady_clock::now();
    while (manager->isRecording() && secondsSince(begun) < 10) {
        ticks(1, {net});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(manager->isRecording()) << "a recording whose file is gone is not shown as running";
    EXPECT_TRUE(manager->startFailure().startsWith("Recording stopped — “" + name + "” could not be written: "))
        << manager->startFailure().toStdString();
    EXPECT_TRUE(manager->startFailure().contains("deleted")) << manager->startFailure().toStdString();
}

TEST_F(RecordingManagerTest, TheSplitLengthInForceIsTheOneTheWindowShows) {
    camera("Cam");
    manager->settings().setRecordSplitEnabled(true);
    const std::vector<std::pair<qint64, double>> cases{{-3, 1}, {0, 1}, {2, 2}, {45, 45}, {999, 999}};
    for (const auto& [stored, minutes] : cases) {
        SCOPED_TRACE(stored);
        manager->settings().setRecordSplitMinutes(stored);
        start();
        EXPECT_EQ(manager->recordingSplitSeconds(), minutes * 60);
        stop();
    }
}

TEST(RecordingManagerRemote, OSCStartsAndStopsTheRecordingAndTogglesProgram) {
    ManualScheduler scheduler;
    MemorySettings settings;
    QTemporaryDir folder;
    MixerState mixer(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(), scheduler, settings);
    auto cam = std::make_shared<CameraInput>("Cam");
    cam->show(solidFrame(32, 18, 1, 2, 3));
    mixer.addInput(std::make_shared<AnyInputSource>(cam));
    auto manager =
        std::make_shared<RecordingManager>(scheduler, settings, std::make_unique<SchedulerTicker>(scheduler));
    manager->attach(&mixer);
    manager->settings().setRecordingFolderURL(folder.path());
    OSCReceiver osc(scheduler);
    osc.configure(&mixer, {}, manager, {}, {}, {}, {});
    auto state = [&](const char* address) {
        for (const auto& [a, v] : osc.stateMessages())
            if (a == address) return v;
        return -1;
    };
    osc.handle(OSCReceiver::encodeMessage("/kalmo/recordprogramtoggle", 1));
    EXPECT_FALSE(manager->recordProgramEnabled());
    EXPECT_EQ(settings.value(RecordingSettings::recordProgramEnabledKey).toBool(), false);
    EXPECT_EQ(state("/kalmo/state/recordprogram"), 0);
    osc.handle(OSCReceiver::encodeMessage("/kalmo/recordprogramtoggle", 1));
    osc.handle(OSCReceiver::encodeMessage("/kalmo/record", 1));
    EXPECT_TRUE(manager->isRecording());
    EXPECT_EQ(state("/kalmo/state/recording"), 1);
    osc.handle(OSCReceiver::encodeMessage("/kalmo/record", 1));
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(state("/kalmo/state/recording"), 0);
}


// The next part's files open ahead of the roll (an open held for a while costs no
// frame), and the parts hold every frame period of the recording between them: the
// last picture and a render under way at the roll go to the new part.
TEST_F(RecordingManagerTest, ARollKeepsEveryFrameAndOpensTheNextPartAheadOfIt) {
    auto net = network("Net");
    mixer->setProgramInputID(net->id());
    manager->toggleISO(net->id());
    manager->settings().setRecordSplitEnabled(true);
    HeldWriters held(ChannelWriter::Step::open);
    held.release();
    start();
    manager->setRecordingSplitSecondsForTesting(6.0);
    ticks(25 * 2, {net});
    const auto firstOf = [&](ChannelRecorder* r) { return std::llround(r->firstFrameTime().value().seconds() * 25); };
    const std::int64_t program1 = firstOf(manager->programRecorder());
    const std::int64_t iso1 = firstOf(manager->isoRecorder(net->id()));
    held.hold();
    ticks(25 * 2, {net});  // 4 s: the next part opened at 3 s and is held in its opening
    EXPECT_GE(held.waiting(), 2) << "the next part's files open before the roll";
    ticks(25, {net});
    held.release();
    ticks(25 * 2, {net});  // rolled at 6 s
    ASSERT_EQ(manager->currentRecordingPart(), 2);
    const std::int64_t program2 = firstOf(manager->programRecorder());
    const std::int64_t iso2 = firstOf(manager->isoRecorder(net->id()));
    ticks(25 * 4, {net});
    stop();
    EXPECT_EQ(manager->lostFrames(), 0);
    struct Channel {
        QString base;
        std::int64_t first, second;  // where each part's first picture lies
    };
    for (const Channel& c : {Channel{"Program", program1, program2}, Channel{"Net", iso1, iso2}}) {
        SCOPED_TRACE(c.base.toStdString());
        std::vector<std::size_t> frames;
        for (int part : {1, 2}) {
            const std::vector<double> times = packetTimes(file(c.base, part), "v");
            ASSERT_FALSE(times.empty());
            for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.04, 1e-4) << part;
            frames.push_back(times.size());
            EXPECT_NEAR(std::stod(str(streamOf(probe(file(c.base, part)), "audio"), "duration")),
                        static_cast<double>(times.size()) * 0.04, 0.05)
                << "sound as long as the pictures";
        }
        // The sound goes on across the roll: the second part's has no silence at its start.
        EXPECT_GT(maxVolume(file(c.base, 2), 0, 0.015), -20.0) << "sound at the second part's start";
        // The second part takes up at the period after the first part's last picture.
        EXPECT_EQ(static_cast<std::int64_t>(frames[0]), c.second - c.first) << "every period in one part or the other";
        EXPECT_NEAR(static_cast<double>(c.second), 6.0 * 25, 2);
    }
    // Program's picture of the first part's last period, rendered a tick before the roll,
    // ends that part: the second begins at the roll's own period, as its sound does.
    EXPECT_EQ(program2, std::llround(6.0 * 25));
}

// A Stop in the first moments of a part, before any of its periods is owed: the parts
// before it hold every picture, and nothing is said to be missing.
TEST_F(RecordingManagerTest, AStopJustAfterARollOwesTheNewPartNothing) {
    auto cam = camera("Cam");
    mixer->setProgramInputID(cam->id());
    manager->settings().setRecordSplitEnabled(true);
    start();
    manager->setRecordingSplitSecondsForTesting(2.0);
    ticks(50);  // the last tick rolls at 2 s
    ASSERT_EQ(manager->currentRecordingPart(), 2);
    stop();
    EXPECT_EQ(manager->startFailure(), "");
    EXPECT_EQ(manager->frameLosses().total(), 0);
    EXPECT_EQ(packetTimes(file("Program", 1), "v").size(), 50u);
}

// A file that fails says so at once, naming it, also when the failure comes while it
// is finished after Stop; nothing that failed is shown as fine.
TEST_F(RecordingManagerTest, AFileThatFailsIsShownAtOnceNamingIt) {
    struct Case {
        const char* what;
        std::function<void(const QString& path)> fault;  // while its finish is held
        bool duringRecording;
        QString shown;  // after the file's name
    };
    const std::vector<Case> cases{
        {"its folder removed while it records",
         [&](const QString&) { QDir(folder.path()).removeRecursively(); }, true,
         "” could not be written: the file was deleted (or the folder it was in)"},
        {"deleted while it is finished after Stop", [](const QString& path) { QFile::remove(path); }, false,
         "” could not be finished: the file was deleted (or the folder it was in)"},
        {"its header broken while it is finished after Stop",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(4);
             file.write("junk");
         },
         false, "” stays in fragments (it plays, but not every editor opens it): not a movie file"},
    };
    auto net = network("Net");
    mixer->setProgramInputID(net->id());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(folder.path());
        HeldWriters held(ChannelWriter::Step::finish);
        start();
        ticks(40, {net});
        const QString path = file("Program");
        const QString name = QFileInfo(path).fileName();
        if (c.duringRecording) {
            c.fault(path);
            // The writer looks for its file about once a second; its finish stays held.
            const auto begun = std::chrono::steady_clock::now();
            while (manager->isRecording() && secondsSince(begun) < 10) {
                ticks(1, {net});
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_FALSE(manager->isRecording());
            EXPECT_EQ(manager->startFailure(), "Recording stopped — “" + name + c.shown);
        } else {
            manager->stopRecording();
            scheduler.runPending();
            for (int i = 0; i < 500 && held.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(manager->startFailure(), QString()) << "nothing to say yet";
            c.fault(path);
        }
        held.release();
        manager->waitForWriters(30);
        scheduler.runPending();
        if (!c.duringRecording) {
            EXPECT_TRUE(manager->startFailure().startsWith("“" + name + c.shown)) << manager->startFailure().toStdString();
        }
    }
}

// Program has its sound track whatever its first seconds hold, and no picture waits
// for the sound: a show that opens silent records its music when it starts.
TEST_F(RecordingManagerTest, AProgramFileThatStartsSilentHasItsSoundTrack) {
    auto net = network("Net");
    mixer->setProgramInputID(net->id());
    start();
    ticks(25 * 3);  // a silent title
    ticks(25 * 2, {net});
    const QString path = file("Program");
    const std::int64_t last = manager->frameIndex();
    stop();
    const auto probed = probe(path);
    ASSERT_EQ(countStreams(probed, "audio"), 1);
    const auto video = streamOf(probed, "video");
    // Every period from the first Program picture on (it lags a render behind the clock).
    EXPECT_EQ(video["nb_frames"], std::to_string(last - 1));
    EXPECT_NEAR(std::stod(str(streamOf(probed, "audio"), "duration")), std::stod(str(video, "duration")), 0.05);
    EXPECT_LT(maxVolume(path, 0), 0.0);
    EXPECT_GT(maxVolume(path, 3.4), -10.0) << "the music, from where it started";
}

// However short, a recording leaves a file of the pictures it got, or says why not.
TEST_F(RecordingManagerTest, AShortRecordingLeavesItsPicturesOrSaysWhyNot) {
    auto cam = camera("Cam");
    mixer->setProgramInputID(cam->id());
    // Stopped before the first Program picture was rendered.
    manager->startRecording();
    scheduler.runPending();
    const QString name = QFileInfo(file("Program")).fileName();
    manager->stopRecording();
    manager->waitForWriters(30);
    scheduler.runPending();
    EXPECT_TRUE(filesIn(folder.path()).isEmpty());
    EXPECT_EQ(manager->startFailure(), "“" + name + "” was not written: no picture reached it before Stop");
    // Three periods: three pictures (a camera brings no sound; the file does not wait).
    start();
    ticks(3);
    const QString path = file("Program");
    stop();
    EXPECT_EQ(manager->startFailure(), QString());
    EXPECT_EQ(streamOf(probe(path), "video")["nb_frames"], "3");
}

// Whether `holds` comes true within a minute (another thread brings it about).
bool waitUntil(const std::function<bool()>& holds) {
    const auto begun = std::chrono::steady_clock::now();
    while (!holds() && secondsSince(begun) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return holds();
}

// A quit during the start-up repair does not wait for it: the file it is at stops
// before its first change, and it and every file not reached keep their markers for the
// next start.
TEST_F(RecordingManagerTest, AQuitDuringTheStartUpRepairKeepsWhatItDidNotFinish) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    auto journal = std::make_shared<RecordingJournal>(folder.filePath("journal"));
    const QStringList paths = fragmentedMovieCopies(folder.path(), token, 4);
    ASSERT_EQ(paths.size(), 4);
    const QByteArray fragmented = bytesOf(paths[0]);
    for (const QString& path : paths) ASSERT_FALSE(leaveMarker(*journal, path, token).isEmpty());
    // The repair is held at its first file until the quit has been asked for.
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, quitAsked = false;
    journal->openForWriting = [&](const QByteArray& path) {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return quitAsked; });
        return ::open(path.constData(), O_RDWR | O_CLOEXEC);
    };
    manager->setJournal(journal);
    manager->repairUnfinishedFiles();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached; }));
    }
    manager->finishForTermination();
    {
        std::lock_guard lock(mutex);
        quitAsked = true;
    }
    changed.notify_all();
    manager.reset();  // waits for the repair, which stops at once now
    EXPECT_EQ(filesIn(journal->folder()).size(), paths.size());
    for (const QString& path : paths) EXPECT_TRUE(bytesOf(path) == fragmented) << path.toStdString();

    journal->openForWriting = nullptr;
    const auto later = journal->repairAll();
    ASSERT_EQ(later.size(), static_cast<std::size_t>(paths.size()));
    for (const auto& r : later) EXPECT_EQ(r.result, RecordingJournal::Repaired::Result::finished);
    journal->forgetTold(later);
    EXPECT_TRUE(filesIn(journal->folder()).isEmpty());
}

// A quit while the start-up repair reads a file on storage that does not answer (a
// network drive gone away): the manager's end returns, leaving the repair to end by
// itself. Once the storage answers, the repair goes no further: the file stays as it
// was, with its marker, and the next start finishes it.
TEST_F(RecordingManagerTest, AQuitDuringAStartUpRepairHeldByStorageThatDoesNotAnswerReturns) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    const QString made = fragmentedMovie(folder.filePath("Cam 1.mp4"), token);
    ASSERT_FALSE(made.isEmpty());
    const QByteArray fragmented = bytesOf(made);
    StalledStorage storage({{"Cam 1.mp4", fragmented}});
    if (!storage.available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
    const QString path = storage.path("Cam 1.mp4");
    auto journal = std::make_shared<RecordingJournal>(folder.filePath("journal"));
    ASSERT_FALSE(leaveMarker(*journal, path, token).isEmpty());
    const QStringList markers = filesIn(journal->folder());
    ASSERT_EQ(markers.size(), 1);

    storage.stall();
    manager->setJournal(journal);
    manager->repairUnfinishedFiles();
    ASSERT_TRUE(waitUntil([&] { return storage.isWaitedOn(); })) << "the repair reads the file";
    // Should the quit wait for the read, the storage answers after a minute, and the
    // test fails instead of hanging.
    std::promise<void> quitEnded;
    auto watchdog = std::async(std::launch::async, [&storage, ended = quitEnded.get_future()] {
        if (ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
        storage.release();
        return false;
    });
    manager->finishForTermination();
    manager.reset();
    quitEnded.set_value();
    EXPECT_TRUE(watchdog.get()) << "the quit waited for a read that the storage did not answer";

    // The repair left behind ends once the storage answers, letting go of the marker.
    storage.release();
    const QByteArray marker = QFile::encodeName(QDir(journal->folder()).filePath(markers[0]));
    ASSERT_TRUE(waitUntil([&] {
        const int fd = ::open(marker.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return true;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    })) << "the repair left behind ends";
    EXPECT_EQ(filesIn(journal->folder()), markers);
    EXPECT_TRUE(bytesOf(path) == fragmented);

    const auto later = journal->repairAll();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].result, RecordingJournal::Repaired::Result::finished) << later[0].outcome.error.toStdString();
    journal->forgetTold(later);
    EXPECT_TRUE(filesIn(journal->folder()).isEmpty());
    const auto boxes = topLevelBoxes(path);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(boxes.back(), "moov");
}

// A quit after the start-up repair finished the files but before the operator was told:
// what it has to say is said at the next start, which finishes nothing again.
TEST_F(RecordingManagerTest, WhatARepairHadToSayBeforeAQuitIsSaidAtTheNextStart) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    auto journal = std::make_shared<RecordingJournal>(folder.filePath("journal"));
    const QStringList paths = fragmentedMovieCopies(folder.path(), token, 3);
    ASSERT_EQ(paths.size(), 3);
    for (const QString& path : paths) ASSERT_FALSE(leaveMarker(*journal, path, token).isEmpty());
    manager->setJournal(journal);
    manager->repairUnfinishedFiles();
    // Every file finished and its account kept for the notice, which the main thread has
    // not shown when the quit comes.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList markers = filesIn(journal->folder());
        return markers.size() == 3 && std::all_of(markers.begin(), markers.end(), [&](const QString& m) {
                   return bytesOf(QDir(journal->folder()).filePath(m)).contains("\"report\"");
               });
    }));
    for (const QString& path : paths) {
        const auto boxes = topLevelBoxes(path);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    }
    manager->finishForTermination();
    manager.reset();
    const QByteArray finished = bytesOf(paths[0]);

    RecordingManager next(scheduler, settings);
    next.setJournal(journal);
    next.repairUnfinishedFiles();
    ASSERT_TRUE(waitUntil([&] {
        scheduler.runPending();
        return !next.startFailure().isEmpty();
    }));
    EXPECT_EQ(next.startFailure(), "Recordings left unfinished when Kalmo stopped: 3 recovered");
    EXPECT_EQ(next.startFailureList().count("Recovered: "), 3) << next.startFailureList().toStdString();
    EXPECT_TRUE(bytesOf(paths[0]) == finished) << "nothing finished twice";
    // Said now: forgotten.
    EXPECT_TRUE(waitUntil([&] { return filesIn(journal->folder()).isEmpty(); }));
}

// The files a killed run left in fragments are finished at the next start, and the
// operator is told once which.
TEST_F(RecordingManagerTest, FilesAKilledRunLeftAreFinishedAtTheNextStartAndNamedOnce) {
    const QString journalFolder = folder.filePath("journal");
    const QString path = folder.filePath("Program killed.mov");
    QProcess recorder;
    recorder.start(QStringLiteral(KALMO_RECORD_UNTIL_KILLED), {path, toRaw(RecordingFormat::proResProxy), journalFolder});
    ASSERT_TRUE(recorder.waitForStarted(10000));
    // Two seconds of media: its first fragment is on the disk.
    int seconds = 0;
    while (recorder.state() == QProcess::Running && seconds < 2) {
        if (!recorder.canReadLine()) recorder.waitForReadyRead(60000);
        while (recorder.canReadLine()) seconds += recorder.readLine().startsWith("written ") ? 1 : 0;
    }
    ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
    ASSERT_TRUE(recorder.waitForFinished(30000));

    LogCollector log("kalmo.RecordingManager");
    auto journal = std::make_shared<RecordingJournal>(journalFolder);
    manager->setJournal(journal);
    manager->repairUnfinishedFiles();
    const auto begun = std::chrono::steady_clock::now();
    while (manager->startFailure().isEmpty() && secondsSince(begun) < 30) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        scheduler.runPending();
    }
    // Named, with what was kept of it (and lost: at most its last moments).
    EXPECT_EQ(manager->startFailure(), "Recovered Program killed.mov, left unfinished when Kalmo stopped");
    EXPECT_TRUE(manager->startFailureList().startsWith("Recovered: Program killed.mov (")) << manager->startFailureList().toStdString();
    EXPECT_TRUE(manager->startFailureList().contains(" s kept")) << manager->startFailureList().toStdString();
    const auto boxes = topLevelBoxes(path);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(boxes.back(), "moov");
    const auto lines = log.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const QString& l) { return l.startsWith(path + " was left unfinished when Kalmo last stopped; finished now"); }),
              1);
    // Said once: what was said is forgotten, and a new start finds nothing more to say.
    const auto said = std::chrono::steady_clock::now();
    while (!filesIn(journalFolder).isEmpty() && secondsSince(said) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(filesIn(journalFolder).isEmpty()) << filesIn(journalFolder).join(", ").toStdString();
    start();
    ticks(2);
    stop();
    RecordingManager again(scheduler, settings);
    again.setJournal(journal);
    again.repairUnfinishedFiles();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scheduler.runPending();
    EXPECT_EQ(again.startFailure(), QString());
}

// What a crash leaves of a recording's files (Program and an ISO file), repaired as the
// next start repairs them: in each file the sound reaches as far as the pictures, within
// a fragment, whether its source never sent sound or began to only some time in (that
// sound kept from where it began).
TEST_F(RecordingManagerTest, ACrashLeavesEachFilesSoundWithinAFragmentOfItsPictures) {
    struct Case {
        const char* what;
        RecordingFormat format;
        std::optional<int> soundFromTick;  // none: no sound ever
    };
    const std::vector<Case> cases{
        {"no sound ever, QuickTime", RecordingFormat::proResProxy, std::nullopt},
        {"no sound ever, MPEG-4", RecordingFormat::h264, std::nullopt},
        {"sound from 4 s on, MPEG-4", RecordingFormat::h264, 100},
    };
    constexpr int recordedTicks = 250;  // 10 s at 25p
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir files;
        QTemporaryDir crashed;
        manager->settings().setRecordingFolderURL(files.path());
        manager->settings().setRecordingFormat(c.format);
        auto source = network(QString::fromUtf8(c.what));
        mixer->setProgramInputID(source->id());
        manager->toggleISO(source->id());
        start();
        const int silentTicks = c.soundFromTick.value_or(recordedTicks);
        ticks(silentTicks);
        ticks(recordedTicks - silentTicks, {source});
        // The writers are idle: their files are on the disk as a crash now leaves them.
        const QStringList names = filesIn(files.path());
        ASSERT_EQ(names.size(), 2);
        for (const QString& name : names) ASSERT_TRUE(QFile::copy(files.filePath(name), crashed.filePath(name)));
        stop();
        manager->toggleISO(source->id());

        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const QString path = crashed.filePath(name);
            const auto repaired = InPlaceMovieFinisher::finishFile(path);
            ASSERT_TRUE(repaired.ok()) << repaired.error.toStdString();
            const auto probed = probe(path);
            const auto video = streamOf(probed, "video");
            const auto audio = streamOf(probed, "audio");
            ASSERT_FALSE(video.is_null());
            ASSERT_FALSE(audio.is_null());
            const double pictures = std::stod(str(video, "duration"));
            const double sound = std::stod(str(audio, "duration"));
            EXPECT_GE(pictures, 10 - 2.5) << "at most the last seconds are lost";
            EXPECT_LE(std::abs(pictures - sound), MovieWriter::fragmentSeconds)
                << "pictures " << pictures << " s, sound " << sound << " s";
            if (c.soundFromTick && *c.soundFromTick > 0) {
                EXPECT_LT(maxVolume(path, 0, 3.8), -90) << "silence before the sound began";
                EXPECT_GT(maxVolume(path, 4.2, 0.5), -20) << "the sound is there from where it began";
            }
        }
    }
}

// A network input armed for ISO keeps its file's first second of pictures ready, so
// that Record takes no fresh memory for them: by the frame rate, for an input that
// joins the show armed too; disarmed, or never armed, it keeps none.
// Program's file fills from the render pool of its size while the encoders start: with
// Record Program on, that pool keeps the file's queue of pictures ready, never more than
// the queue can hold of them; off, or the canvas at another size, it keeps none.
TEST_F(RecordingManagerTest, ProgramsRenderPoolKeepsItsFilesFirstSecondOfPicturesReadyWhileRecordProgramIsOn) {
    mixer->setFrameRate(FrameRate::p30);
    const auto hd = pixelBufferPool(1920, 1080);
    const auto uhd = pixelBufferPool(3840, 2160);
    const std::size_t second = RecordingManager::picturesReadyForISO(FrameRate::p30);
    EXPECT_EQ(hd->reserved(), second);
    manager->settings().setRecordProgramEnabled(false);
    EXPECT_EQ(hd->reserved(), 0u);
    manager->settings().setRecordProgramEnabled(true);
    mixer->setFrameRate(FrameRate::p60);
    const std::size_t hdFrame = std::size_t(1920) * 1080 * 4;
    EXPECT_EQ(hd->reserved(), ChannelWriter::maxQueuedBytes / hdFrame) << "a second at 60p is more than the queue holds";
    mixer->setFrameRate(FrameRate::p30);
    mixer->setCanvasMode(CanvasMode::uhd);
    EXPECT_EQ(hd->reserved(), 0u);
    const std::size_t uhdFrame = std::size_t(3840) * 2160 * 4;
    EXPECT_EQ(uhd->reserved(), ChannelWriter::maxQueuedBytes / uhdFrame) << "what the queue holds of them";
    EXPECT_LT(uhd->reserved(), second);
    mixer->setCanvasMode(CanvasMode::hd);
    EXPECT_EQ(uhd->reserved(), 0u);
    EXPECT_EQ(hd->reserved(), second);
    manager.reset();
    EXPECT_EQ(hd->reserved(), 0u) << "the manager gone, nothing is kept for it";
}

TEST_F(RecordingManagerTest, NetworkInputsArmedForISOKeepTheirFilesFirstSecondOfPicturesReady) {
    auto net = add(std::make_shared<ArrivingInput>("Net"));
    auto other = add(std::make_shared<ArrivingInput>("Other"));
    const auto readyAt = [](FrameRate rate) { return RecordingManager::picturesReadyForISO(rate); };
    EXPECT_GT(readyAt(FrameRate::p30), static_cast<std::size_t>(ChannelWriter::maxQueuedFramesFor(MediaTime(1, 30))))
        << "the file's queue full, and the pictures the show holds besides";
    EXPECT_EQ(net->picturesReady, 0u);
    manager->toggleISO(net->id());
    mixer->setFrameRate(FrameRate::p30);
    EXPECT_EQ(net->picturesReady, readyAt(FrameRate::p30));
    EXPECT_EQ(other->picturesReady, 0u);
    mixer->setFrameRate(FrameRate::p60);
    EXPECT_EQ(net->picturesReady, readyAt(FrameRate::p60));
    EXPECT_GT(readyAt(FrameRate::p60), readyAt(FrameRate::p30));
    // Armed before it joins the show, as a saved arming is.
    auto later = std::make_shared<ArrivingInput>("Later");
    manager->toggleISO(later->id());
    add(later);
    EXPECT_EQ(later->picturesReady, readyAt(FrameRate::p60));
    manager->toggleISO(net->id());
    EXPECT_EQ(net->picturesReady, 0u);
    EXPECT_EQ(later->picturesReady, readyAt(FrameRate::p60));
}

} // namespace
} // namespace kalmo::test
