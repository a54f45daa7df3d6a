// A stream whose link carries a quarter of it, end to end: the real FFmpeg transport
// publishes to the private nginx server through a relay that carries only that much,
// while the show plays a busy clip that flashes and beeps once a second. What the
// server receives (its recording, read as it grows) must stay live, catch up once the
// link is whole again, keep each beep on its flash, and lack exactly the pictures the
// stream control counts.

#include "AVSyncProbe.h"
#include "FlashBeepShow.h"
#include "RecordTestSupport.h"
#include "SlowLinkSupport.h"
#include "StreamTestSupport.h"
#include "platform/MemorySecretStore.h"
#include "record/FfmpegRTMPTransport.h"
#include "record/RTMPStreamManager.h"
#include "sources/FfmpegTool.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

namespace kalmo::test {
namespace {

// A clip at 25 fps whose picture is noise at every pixel of every frame (so the
// stream's encoder spends its whole rate), with a white frame (the 13th of each second,
// 0.48 s) and the start of a 40 ms beep at the same moment, once a second.
QString makeBusyFlashBeepClip(const QString& folder, double seconds) {
    const QString path = QDir(folder).filePath("busy-flash-beep.mov");
    const QString video = QStringLiteral("color=c=gray:s=160x90:r=25:d=%1,noise=alls=80:allf=t+u,"
                                         "drawbox=c=white:t=fill:enable='eq(mod(n\\,25)\\,12)'")
                              .arg(seconds);
    const QString audio =
        QStringLiteral("aevalsrc='if(lt(mod(t+0.52\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo:d=%1")
            .arg(seconds);
    QProcess p;
    p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                       audio, "-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-bf", "0", "-g", "25",
                       "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-shortest", path});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? path : QString();
}

// The capped stretch lasts this long: 10 s shows the backlog bounded (the unbounded
// one grew by about 0.6 s a second, 6 s late by then and 37 s after a minute);
// KALMO_SLOW_LINK_SECONDS=60 measures a minute.
double cappedSeconds() {
    const double asked = qEnvironmentVariable("KALMO_SLOW_LINK_SECONDS").toDouble();
    return asked > 0 ? asked : 10.0;
}

TEST(SlowLinkStream, OnALinkCarryingAQuarterOfItTheStreamStaysLiveInSyncAndCountsWhatItLeftOut) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    std::signal(SIGPIPE, SIG_IGN);
    RTMPServer server(true);
    if (!server.ok()) GTEST_SKIP() << "nginx with its RTMP module could not start here";
    ThrottledRelay relay(server.port());
    ASSERT_TRUE(relay.ok());
    const double capped = cappedSeconds();
    QTemporaryDir folder;
    const QString clipPath = makeBusyFlashBeepClip(folder.path(), capped + 20);
    ASSERT_FALSE(clipPath.isEmpty()) << "the ffmpeg tool could not make the clip";
    constexpr double period = 1.0 / 25;

    FlashBeepShow show(clipPath, FrameRate::p25);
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

    // The show keeps the wall clock's pace (a loaded machine catches up in bursts).
    auto next = std::chrono::steady_clock::now();
    std::optional<double> streamStart;
    auto step = [&] {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period));
        std::this_thread::sleep_until(next);
        show.step(period, {ticker});
        manager.waitForRenders();
        show.scheduler.runPending();
        if (!streamStart && manager.isRenderClockRunning()) streamStart = show.scheduler.now();
    };
    const auto run = [&](double seconds, const std::function<void()>& each = {}) {
        for (int i = 0; i < std::lround(seconds / period); ++i) {
            step();
            if (each) each();
        }
    };
    const QString key = QStringLiteral("slow-link");
    const StreamSettings settings{"test-360", "360p — 1500 kbps", 640, 360, 1'500'000, 128'000};
    manager.start(QStringLiteral("rtmp://127.0.0.1:%1/live").arg(relay.port()), key, settings);
    for (int i = 0; i < 500 && manager.status().state == StreamStatus::State::connecting; ++i) step();
    ASSERT_EQ(manager.status().state, StreamStatus::State::live) << manager.status().errorMessage.toStdString();
    ASSERT_TRUE(streamStart);
    show.clip->play();

    FlvTags received(server.recorded(key));
    // How far what the server holds is behind the show, in seconds.
    const auto lateness = [&] {
        received.update();
        const double showTime = show.scheduler.now() - *streamStart;
        return showTime - received.newest().value_or(0);
    };

    // The stream's own rate, as the link carries it whole.
    run(1);
    const std::int64_t before = relay.carried();
    run(3);
    const double rate = (relay.carried() - before) / 3.0;
    const double unlimitedLateness = lateness();
    relay.setRate(rate / 4);

    double worst = 0;
    double sampledAt = 0;
    int steps = 0;
    run(capped, [&] {
        // Looked at twice a second, after the first seconds the backlog needs to form.
        if (++steps * period < 5 || steps * period - sampledAt < 0.5) return;
        sampledAt = steps * period;
        const double late = lateness();
        if (qEnvironmentVariableIsSet("KALMO_SLOW_LINK_TRACE")) std::printf("%.1f s: %.2f s behind\n", sampledAt, late);
        worst = std::max(worst, late);
    });
    const double cappedLateness = lateness();
    const FrameLosses whileCapped = manager.frameLosses();
    const bool saidTooSlow = manager.isLinkTooSlow();

    relay.setRate(0);
    run(1);
    const double liftedLateness = lateness();
    run(2);

    std::printf("stream %.0f kbit/s, link %.0f kbit/s for %.0f s: %.2f s behind at the end (worst %.2f s, "
                "%.2f s on the whole link); %.2f s behind 1 s after the link is whole; left out %lld pictures, "
                "%.1f s of sound\n",
                rate * 8 / 1000, rate * 2 / 1000, capped, cappedLateness, worst, unlimitedLateness, liftedLateness,
                static_cast<long long>(whileCapped.linkTooSlow), manager.soundSecondsLeftOut());
    EXPECT_LE(cappedLateness, 2.0);
    EXPECT_LE(worst, 2.5);
    EXPECT_LE(liftedLateness, 1.0);
    EXPECT_TRUE(saidTooSlow) << "the stream control says the link is too slow while it is";
    EXPECT_GT(whileCapped.linkTooSlow, 0);
    EXPECT_FALSE(manager.isLinkTooSlow()) << "and no longer once it carries the stream";

    // Every period the stream lacks at the server is counted once, and nothing else.
    manager.stop();
    ASSERT_TRUE(manager.waitUntilClosed(10));
    received.update();
    std::int64_t pictures = 0;
    std::int64_t last = 0;
    for (const FlvTags::Tag& t : received.tags) {
        if (!t.video) continue;
        ++pictures;
        last = std::max(last, t.milliseconds);
    }
    const std::int64_t periods = std::llround(last / 1000.0 / period) + 1;
    const FrameLosses shown = manager.frameLosses();
    EXPECT_NEAR(static_cast<double>(pictures + shown.total()), static_cast<double>(periods), 2)
        << pictures << " pictures at the server, " << shown.total() << " counted lost (" << shown.causesText().toStdString()
        << "), " << periods << " periods";

    // Each beep the server has lies on its flash.
    const AVSyncResult sync = measureAVSync(server.recorded(key));
    ASSERT_FALSE(sync.error) << sync.error->toStdString();
    EXPECT_GE(sync.offsets.size(), 3u) << sync.flashes.size() << " flashes, " << sync.beeps.size() << " beeps";
    for (double offset : sync.offsets) EXPECT_LE(std::fabs(offset), period) << "beep minus flash " << offset;
    std::printf("beep minus flash: median %+.1f ms, largest %+.1f ms, %zu pairs\n", sync.median() * 1000,
                sync.largest() * 1000, sync.offsets.size());
}

} // namespace
} // namespace kalmo::test
