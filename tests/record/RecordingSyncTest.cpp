// Sound and picture of one moment in a recording: a clip that flashes and beeps together,
// played on Program by the real player, recorded in each format, and the written files
// analysed (flash frames against beep onsets). Also: Program sound that no file takes is
// not gathered.

#include "AVSyncProbe.h"
#include "FlashBeepShow.h"
#include "RecordTestSupport.h"
#include "record/RecordingManager.h"
#include "sources/FfmpegTool.h"

#include <QTemporaryDir>
#include <cstdio>

namespace kalmo::test {
namespace {

TEST(RecordingSync, TheBeepLandsOnItsFlashWithinOneFramePeriodInEveryFileOfEveryFormat) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir clips;
    const FlashBeepClip clip = makeFlashBeepClip(clips.path(), 4.5, 50);
    ASSERT_FALSE(clip.path.isEmpty()) << "the ffmpeg tool could not make the clip";
    const double period = 1.0 / clip.framesPerSecond;

    for (RecordingFormat format : {RecordingFormat::proResProxy, RecordingFormat::h264, RecordingFormat::h265}) {
        SCOPED_TRACE(recordingFileExtension(format).toStdString() + " " + std::to_string(static_cast<int>(format)));
        QTemporaryDir folder;
        FlashBeepShow show(clip.path, FrameRate::p50);
        ASSERT_TRUE(show.ready());
        auto owned = std::make_unique<StepTicker>(show.scheduler);
        StepTicker* ticker = owned.get();
        RecordingManager manager(show.scheduler, show.settings, std::move(owned));
        manager.attach(show.mixer.get());
        manager.settings().setRecordingFolderURL(folder.path());
        manager.settings().setRecordingFormat(format);
        manager.startRecording();
        ASSERT_TRUE(manager.isRecording());
        show.clip->play();
        show.scheduler.runPending();
        for (int i = 0; i < 4 * clip.framesPerSecond; ++i) {
            show.step(period, {ticker});
            manager.waitUntilWritten();
            show.scheduler.runPending();
        }
        manager.stopRecording();

        // The Program file (a media file writes no ISO file); its picture is rendered, so
        // it comes one render after the moment it shows.
        const QStringList files = filesIn(folder.path());
        ASSERT_EQ(files.size(), 1);
        for (const QString& name : files) {
            SCOPED_TRACE(name.toStdString());
            const AVSyncResult sync = measureAVSync(folder.filePath(name));
            ASSERT_FALSE(sync.error) << sync.error->toStdString();
            EXPECT_GE(sync.offsets.size(), 3u) << sync.flashes.size() << " flashes, " << sync.beeps.size() << " beeps";
            for (double offset : sync.offsets) EXPECT_LE(std::fabs(offset), period) << "beep minus flash " << offset;
            std::printf("%s: beep minus flash %+.1f ms (median of %zu)\n", name.toUtf8().constData(),
                        sync.median() * 1000, sync.offsets.size());
        }
    }
}

} // namespace
} // namespace kalmo::test
