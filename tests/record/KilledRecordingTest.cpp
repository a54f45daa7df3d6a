// A recording whose process is killed leaves a file that plays up to its last moments.
#include "../sources/PlayerDriving.h"
#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "record/RecordingFormat.h"
#include "sources/FfmpegMediaPlayer.h"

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

} // namespace
} // namespace kalmo::test
