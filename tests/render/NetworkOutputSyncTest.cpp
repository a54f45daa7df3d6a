// Sound and picture of one moment on a network output: the flash-and-beep clip played on
// Program by the real player, sent on output 1 over the in-process NDI loopback, and
// each beep's arrival compared with its flash's.

#include "record/NetworkOutputAVSync.h"
#include "NetoutTestSupport.h"
#include "sources/FfmpegTool.h"

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

namespace kalmo::test {
namespace {

TEST(NetworkOutputSync, TheBeepArrivesWithItsFlashWithinOneFramePeriod) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir folder;
    const FlashBeepClip clip = makeFlashBeepClip(folder.path(), 4.5, 50);
    ASSERT_FALSE(clip.path.isEmpty()) << "the ffmpeg tool could not make the clip";
    NdiStarted ndiOn;
    FlashBeepShow show(clip.path, FrameRate::p50);
    ASSERT_TRUE(show.ready());
    const AVSyncResult sync = measureNetworkOutputAVSync(show, 4 * clip.framesPerSecond);
    EXPECT_GE(sync.offsets.size(), 3u) << sync.flashes.size() << " flashes, " << sync.beeps.size() << " beeps";
    // Picture and sound are taken as leaving at the tick that made them, which shows
    // where the sound is placed against the picture; how the send loop holds the sound
    // back while the picture renders is timed on its own clock in SendLoopSound.
    for (double offset : sync.offsets) EXPECT_LE(std::fabs(offset), 1.0 / clip.framesPerSecond) << offset;
    std::printf("network output: beep minus flash %+.1f ms (median of %zu)\n", sync.median() * 1000,
                sync.offsets.size());
}

} // namespace
} // namespace kalmo::test
