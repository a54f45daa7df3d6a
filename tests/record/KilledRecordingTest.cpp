// A recording whose process is killed leaves a file that plays up to its last moments.
#include "../sources/PlayerDriving.h"
#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "record/MovieWriter.h"
#include "record/RecordingFormat.h"
#include "record/RecordingJournal.h"
#include "sources/FfmpegMediaPlayer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>

namespace kalmo::test {
namespace {

// A killed recording leaves its file in fragments, playable up to its last seconds; the
// next start finishes it in place into a standard movie that keeps all of that.
TEST(KilledRecording, TheFileIsFinishedAtTheNextStartAndPlaysUpToItsLastSeconds) {
    for (RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::h264}) {
        SCOPED_TRACE(toRaw(format).toStdString());
        QTemporaryDir folder;
        const QString path = folder.filePath("Program." + recordingFileExtension(format));
        const QString journalFolder = folder.filePath("journal");
        QProcess recorder;
        recorder.start(QStringLiteral(KALMO_RECORD_UNTIL_KILLED), {path, toRaw(format), journalFolder});
        ASSERT_TRUE(recorder.waitForStarted(10000));
        // Until six seconds of media were handed to the writer.
        long long written = 0;
        while (written < 150 && recorder.state() == QProcess::Running) {
            if (!recorder.canReadLine() && !recorder.waitForReadyRead(60000)) break;
            while (recorder.canReadLine()) {
                const QByteArray line = recorder.readLine().trimmed();
                if (line.startsWith("written ")) written = line.mid(8).toLongLong();
            }
        }
        ASSERT_GE(written, 150) << recorder.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
        ASSERT_TRUE(recorder.waitForFinished(30000));
        ASSERT_EQ(recorder.exitStatus(), QProcess::CrashExit);
        const double seconds = static_cast<double>(written) / 25.0;

        // Left in fragments, it plays as it is.
        const auto left = topLevelBoxes(path);
        EXPECT_GT(std::count(left.begin(), left.end(), "moof"), 0);
        const std::vector<double> leftPictures = packetTimes(path, "v");
        ASSERT_FALSE(leftPictures.empty()) << "ffprobe reads the killed file";
        EXPECT_GE(leftPictures.back(), seconds - 2.5) << "at most the last seconds are lost";

        // The next start finishes it, once.
        const auto repaired = RecordingJournal(journalFolder).repairAll();
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].path, path);
        EXPECT_TRUE(repaired[0].outcome.ok()) << repaired[0].outcome.error.toStdString();
        EXPECT_TRUE(RecordingJournal(journalFolder).repairAll().empty()) << "its marker is gone";
        EXPECT_TRUE(filesIn(journalFolder).isEmpty());

        const auto boxes = topLevelBoxes(path);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
        EXPECT_EQ(boxes.back(), "moov");
        const auto probed = probe(path);
        ASSERT_FALSE(probed.is_null());
        const auto video = streamOf(probed, "video");
        ASSERT_FALSE(video.is_null());
        EXPECT_EQ(str(video, "codec_tag_string"), format == RecordingFormat::h264 ? "avc1" : "apcn");
        EXPECT_EQ(countStreams(probed, "audio"), 1);
        const std::vector<double> pictures = packetTimes(path, "v");
        EXPECT_EQ(pictures.size(), leftPictures.size()) << "every whole fragment kept";
        EXPECT_GE(pictures.back(), seconds - 2.5);
        const std::vector<double> sound = packetTimes(path, "a");
        ASSERT_FALSE(sound.empty());
        EXPECT_GE(sound.back(), seconds - 2.5);
        EXPECT_EQ(decodeErrors(path), QString());

        ManualScheduler clock;
        FfmpegMediaPlayer player(path, clock);
        ASSERT_TRUE(waitUntilLoaded(clock, player));
        EXPECT_EQ(player.status(), MediaItemStatus::ready);
        EXPECT_TRUE(player.hasVideo());
        EXPECT_TRUE(player.hasAudio());
        EXPECT_GE(player.duration(), seconds - 2.5);
        player.play();
        advance(clock, player, player.duration() + 0.2, 0.01);
        EXPECT_GE(static_cast<double>(player.convertedFrameCount()), (seconds - 2.5) * 25);
    }
}

// A file still being written is left alone by a repair (another running copy's, or
// this one's), and a marker whose file is gone or replaced is forgotten without a touch.
TEST(KilledRecording, ARepairLeavesFilesBeingWrittenAndFilesThatAreNoLongerTheSame) {
    QTemporaryDir folder;
    const QString journalFolder = folder.filePath("journal");
    const RecordingJournal journal(journalFolder);
    MovieSpec spec;
    spec.format = RecordingFormat::proResProxy;
    spec.width = 64;
    spec.height = 36;
    spec.frameDuration = MediaTime(1, 25);
    MovieWriter writer;
    writer.setJournal(std::make_shared<RecordingJournal>(journalFolder));
    ASSERT_TRUE(writer.open(folder.filePath("Live.mov"), spec)) << writer.error().toStdString();
    for (std::int64_t k = 0; k < 40; ++k) ASSERT_TRUE(writer.writeVideo(*solidFrame(64, 36, 1, 2, 3), k));
    const QByteArray live = bytesOf(folder.filePath("Live.mov"));
    EXPECT_TRUE(journal.repairAll().empty()) << "its writer holds its marker";
    EXPECT_TRUE(bytesOf(folder.filePath("Live.mov")) == live);
    ASSERT_TRUE(writer.finish());
    EXPECT_TRUE(filesIn(journalFolder).isEmpty()) << "a finished file leaves no marker";

    // Markers whose writers are gone (as a killed writer leaves them): one file deleted
    // since, one replaced by another file of the same name.
    for (const char* name : {"Gone.mov", "Replaced.mov"}) {
        const QString path = folder.filePath(name);
        {
            QFile made(path);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
            made.write("fragments");
        }
        // The marker its writer made, left as it was when the writer died.
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        const QStringList before = filesIn(journalFolder);
        QString markerName;
        QByteArray markerBytes;
        {
            const auto entry = journal.begin(path, made.handle());
            ASSERT_TRUE(entry);
            for (const QString& m : filesIn(journalFolder))
                if (!before.contains(m)) markerName = m;
            markerBytes = bytesOf(QDir(journalFolder).filePath(markerName));
        }
        QFile left(QDir(journalFolder).filePath(markerName));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write(markerBytes);
        left.close();
        made.close();
        QFile::remove(path);
        if (std::string(name) == "Replaced.mov") {
            QFile other(path);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("someone else's file");
        }
    }
    EXPECT_TRUE(journal.repairAll().empty()) << "nothing of ours to finish";
    EXPECT_EQ(bytesOf(folder.filePath("Replaced.mov")), QByteArray("someone else's file"));
    EXPECT_TRUE(filesIn(journalFolder).isEmpty()) << "both markers forgotten";
}

} // namespace
} // namespace kalmo::test
