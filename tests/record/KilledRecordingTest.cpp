// A recording whose process is killed leaves a file that plays up to its last moments.
#include "../sources/PlayerDriving.h"
#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "record/MovieWriter.h"
#include "record/RecordingFormat.h"
#include "sources/FfmpegMediaPlayer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

namespace kalmo::test {
namespace {

TEST(KilledRecording, TheFilePlaysUpToItsLastSeconds) {
    for (RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::h264}) {
        SCOPED_TRACE(toRaw(format).toStdString());
        QTemporaryDir folder;
        const QString path = folder.filePath("Program." + recordingFileExtension(format));
        QProcess recorder;
        recorder.start(QStringLiteral(KALMO_RECORD_UNTIL_KILLED), {path, toRaw(format)});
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
        const auto probed = probe(path);
        ASSERT_FALSE(probed.is_null()) << "ffprobe reads the killed file";
        const auto video = streamOf(probed, "video");
        ASSERT_FALSE(video.is_null());
        EXPECT_EQ(str(video, "codec_tag_string"), format == RecordingFormat::h264 ? "avc1" : "apcn");
        EXPECT_EQ(countStreams(probed, "audio"), 1);
        const std::vector<double> pictures = packetTimes(path, "v");
        ASSERT_FALSE(pictures.empty());
        EXPECT_GE(pictures.back(), seconds - 2.5) << "at most the last seconds are lost";
        const std::vector<double> sound = packetTimes(path, "a");
        ASSERT_FALSE(sound.empty());
        EXPECT_GE(sound.back(), seconds - 2.5);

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

// A quit that cannot wait for the copy into a standard movie gives it up: the file stays
// as written, in fragments, whole and playable, and no copy is left beside it.
TEST(KilledRecording, AGivenUpFinishKeepsTheFragmentedFileAndLeavesNoCopy) {
    QTemporaryDir folder;
    const QString path = folder.filePath("Program.mov");
    MovieSpec spec;
    spec.format = RecordingFormat::proRes422;
    spec.width = 160;
    spec.height = 90;
    spec.frameDuration = MediaTime(1, 25);
    spec.audio = MovieWriter::audioTrackFor(spec.format, MovieAudioFormat{48000, 2});
    MovieWriter writer;
    std::atomic<bool> giveUp{true};
    writer.setFinishCancel(&giveUp);
    ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
    for (std::int64_t k = 0; k < 75; ++k) {
        FramePtr frame = Frame::create(PixelFormat::BGRA, 160, 90);
        std::fill(frame->data(), frame->data() + frame->byteCount(), static_cast<std::uint8_t>(k));
        auto sound = AudioBuffer::make(48000, 2, 1920);
        ASSERT_TRUE(writer.writeVideo(*frame, k));
        ASSERT_TRUE(writer.writeAudio(sound, k * 1920));
    }
    writer.finish();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Program.mov"});
    const auto boxes = topLevelBoxes(path);
    EXPECT_GT(std::count(boxes.begin(), boxes.end(), "moof"), 0) << "still in fragments";
    const std::vector<double> pictures = packetTimes(path, "v");
    ASSERT_EQ(pictures.size(), 75u) << "every picture is there";
    EXPECT_EQ(countStreams(probe(path), "audio"), 1);
}

} // namespace
} // namespace kalmo::test
