// Sound and picture of one moment in the stream: the flash-and-beep clip played on
// Program while the stream is live on a real nginx RTMP server, the stream pulled back
// with the ffmpeg tool into a file and analysed (flash frames against beep onsets).

#include "AVSyncProbe.h"
#include "FlashBeepShow.h"
#include "RecordTestSupport.h"
#include "StreamTestSupport.h"
#include "platform/MemorySecretStore.h"
#include "record/FfmpegRTMPTransport.h"
#include "record/RTMPStreamManager.h"
#include "sources/FfmpegTool.h"

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace kalmo::test {
namespace {

TEST(StreamSync, TheBeepLandsOnItsFlashWithinOneFramePeriodInTheStreamTheServerCarries) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    std::signal(SIGPIPE, SIG_IGN);
    RTMPServer server;
    if (!server.ok()) GTEST_SKIP() << "nginx with its RTMP module could not start here";
    QTemporaryDir folder;
    const FlashBeepClip clip = makeFlashBeepClip(folder.path(), 12, 50);
    ASSERT_FALSE(clip.path.isEmpty()) << "the ffmpeg tool could not make the clip";
    const double period = 1.0 / clip.framesPerSecond;

    FlashBeepShow show(clip.path, FrameRate::p50);
    ASSERT_TRUE(show.ready());
    MemorySecretStore keys;
    auto owned = std::make_unique<StepTicker>(show.scheduler);
    StepTicker* ticker = owned.get();
    std::weak_ptr<FfmpegRTMPTransport> sending;
    RTMPStreamManager manager(
        show.scheduler, show.settings, &keys,
        [&] {
            auto transport = std::make_shared<FfmpegRTMPTransport>(show.scheduler);
            sending = transport;
            return transport;
        },
        std::move(owned));
    manager.setMixer(show.mixer.get());
    // The show runs at the pace of the wall clock, so the server and the reader get the
    // stream as they would live; on a machine too loaded to encode at that pace it runs
    // slower instead of dropping pictures, since what is measured is where each picture
    // and its sound land, not whether the machine keeps up.
    auto next = std::chrono::steady_clock::now();
    auto step = [&] {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period));
        std::this_thread::sleep_until(next);
        show.step(period, {ticker});
        manager.waitForRenders();
        show.scheduler.runPending();
        if (auto transport = sending.lock()) transport->waitUntilSent(30);
    };
    const QString key = QStringLiteral("sync-test");
    manager.start(server.url(), key, StreamSettings::preset("720-3000"));
    for (int i = 0; i < 1000 && manager.status().state == StreamStatus::State::connecting; ++i) step();
    ASSERT_EQ(manager.status().state, StreamStatus::State::live) << manager.status().errorMessage.toStdString();

    const QString pulled = folder.filePath("pulled.flv");
    QProcess reader;
    reader.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", server.url() + "/" + key, "-t", "6",
                            "-c", "copy", pulled});
    ASSERT_TRUE(reader.waitForStarted(10000));
    show.clip->play();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // No event loop runs here, so the reader's end is only noticed when asked for.
    const auto reading = [&] { return !reader.waitForFinished(0) && reader.state() != QProcess::NotRunning; };
    while (reading() && std::chrono::steady_clock::now() < deadline) step();
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished();
    }
    const std::int64_t dropped = sending.lock() ? sending.lock()->framesDropped() : 0;
    manager.finishForTermination();

    const AVSyncResult sync = measureAVSync(pulled);
    ASSERT_FALSE(sync.error) << sync.error->toStdString();
    EXPECT_EQ(dropped, 0);
    EXPECT_GE(sync.offsets.size(), 4u) << sync.flashes.size() << " flashes, " << sync.beeps.size() << " beeps";
    for (double offset : sync.offsets) EXPECT_LE(std::fabs(offset), period) << "beep minus flash " << offset;
    std::printf("stream: beep minus flash %+.1f ms (median of %zu)\n", sync.median() * 1000, sync.offsets.size());
}

} // namespace
} // namespace kalmo::test
