#include "MixerRenderFixture.h"

#include "render/ProgramImage.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/FfmpegTool.h"
#include "sources/MediaFileInput.h"
#include "sources/PlayerDriving.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The clip: 3 s at 10 fps, picture N one grey all over, 30 + 7N, so that no picture of
// it is black and each tells itself apart through the colour conversions; H.264 with one
// sync picture, so that a seek decodes from the start.
constexpr int clipRate = 10;
constexpr int firstGrey = 30;
constexpr int greyStep = 7;

// What Program shows in the middle of its picture.
constexpr int blackLayer = -1;  // the black of an empty layer
constexpr int notTheClip = -2;  // anything else: the outgoing input, a dissolve

// Made once for the test process; empty when ffmpeg could not make it.
const QString& clipPath() {
    static QTemporaryDir dir;
    static const QString path = []() -> QString {
        if (!dir.isValid()) return {};
        const QString made = dir.filePath(QStringLiteral("grey-counter.mp4"));
        QProcess p;
        p.start(QStringLiteral("ffmpeg"),
                {"-v", "error", "-y", "-f", "lavfi", "-i",
                 QStringLiteral("color=c=black:s=320x240:r=%1:d=3,format=gray,geq=lum='%2+N*%3',format=yuv420p")
                     .arg(clipRate)
                     .arg(firstGrey)
                     .arg(greyStep),
                 "-c:v", "libx264", "-preset", "ultrafast", "-g", "250", made});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
        return made;
    }();
    return path;
}

int pictureAt(double seconds) { return static_cast<int>(std::lround(seconds * clipRate)); }

// The clip's picture number a pixel shows; notTheClip for any other colour.
int pictureOf(const Px& p) {
    const bool grey = std::abs(p.r - p.g) <= 2 && std::abs(p.g - p.b) <= 2 && p.a == 255;
    if (!grey || p.g < firstGrey - greyStep) return notTheClip;
    return static_cast<int>(std::lround(double(p.g - firstGrey) / greyStep));
}

class MediaOnProgramTest : public MixerRenderFixture {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FFMPEG_LAVFI();
        ASSERT_FALSE(clipPath().isEmpty()) << "ffmpeg could not make the clip";
    }
    void TearDown() override {
        if (clip) clip->pause();
    }

    // A new show: the clip, loaded and standing at `seconds` (paused, its picture there
    // decoded), and a colour card.
    void newShow(double seconds) {
        if (clip) clip->pause();
        makeMixer();
        clip = MediaFileInput::open(clipPath(), scheduler);
        ASSERT_TRUE(waitUntilLoaded(scheduler, player()));
        ASSERT_EQ(player().status(), MediaItemStatus::ready);
        if (seconds > 0) clip->seek(seconds);
        player().settle();
        const FramePtr standing = clip->currentFrame();
        ASSERT_TRUE(standing);
        ASSERT_EQ(pictureOf(pixelAt(*standing, 160, 120)), pictureAt(seconds));
        mixer->addInput(std::make_shared<AnyInputSource>(clip));
        card = addSolid(programColor);
    }

    FfmpegMediaPlayer& player() { return static_cast<FfmpegMediaPlayer&>(clip->player()); }

    // The clip's picture number Program shows now, or blackLayer, or notTheClip.
    int program() {
        const int w = 32, h = 18;
        const FramePtr f = renderDirty(renderProgramFrame(*mixer, RenderSize{w, h}).image, w, h);
        const Px p = pixelAt(*f, w / 2, h / 2);
        return p == black ? blackLayer : pictureOf(p);
    }

    // Composes Program as often as the machine allows until it shows picture `expected`
    // of the clip; every composition before it shows one of `before`.
    void watchUntil(int expected, const std::set<int>& before, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int shown = program(); shown != expected; shown = program()) {
            ASSERT_TRUE(before.count(shown))
                << what << ": Program showed " << shown << " (" << blackLayer << ": black, " << notTheClip
                << ": not the clip) on its way to " << expected;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what << ": picture " << expected << " never came";
        }
    }

    std::shared_ptr<MediaFileInput> clip;
    std::shared_ptr<FakeFrameInput> card;
};

} // namespace

// The transport bar seeks the clip on Program while it plays or stands still, by a click
// or by a drag (seeks overtaking one another): Program keeps the clip's last picture
// until the new position's is decoded, and then shows exactly that one.
TEST_F(MediaOnProgramTest, ASeekOfTheClipOnProgramKeepsItsLastPictureUntilTheNewOne) {
    struct Case {
        std::string what;
        bool playing;
        std::vector<double> seeks;
    };
    const std::vector<Case> cases{
        {"a click while playing", true, {2.0}},
        {"a click while paused", false, {2.0}},
        {"a click back while playing", true, {0.4}},
        {"a drag while playing", true, {1.2, 1.4, 1.6, 1.8, 2.0}},
        {"a drag while paused", false, {1.8, 1.6, 1.4, 1.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(newShow(0.0));
        mixer->setPreviewInputID(clip->id());
        mixer->cut();
        ASSERT_EQ(mixer->programInputID(), clip->id());
        if (!c.playing) clip->pause();
        player().settle();
        ASSERT_EQ(program(), pictureAt(0));

        std::set<int> shown{pictureAt(0)};
        for (const double at : c.seeks) {
            // As the scrub bar does it: straight to the player.
            clip->player().seek(MediaTime::fromSeconds(at, MediaPlayer::timescale));
            const int now = program();
            EXPECT_TRUE(shown.count(now) || now == pictureAt(at)) << "right after the seek to " << at << ": " << now;
            shown.insert(pictureAt(at));
        }
        ASSERT_NO_FATAL_FAILURE(watchUntil(pictureAt(c.seeks.back()), shown, c.what));
        EXPECT_EQ(clip->isPlaying(), c.playing);
    }
}

// A cut or a quick T-bar push takes a clip that is not playing: it starts from its
// mark-in, and Program shows the clip's last picture (or, never played, its first) until
// the mark-in's picture is decoded; never the black of an empty layer.
TEST_F(MediaOnProgramTest, ATakeOfAStoppedClipKeepsItsLastPictureUntilItsCuedOne) {
    struct Case {
        std::string what;
        double standsAt;  // where the stopped clip stands, 0: never played
        bool byTBar;
    };
    const std::vector<Case> cases{
        {"a cut to a clip stopped at 2 s", 2.0, false},
        {"a cut to a clip never played", 0.0, false},
        {"a T-bar burst to a clip stopped at 2 s", 2.0, true},
        {"a T-bar burst to a clip never played", 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(newShow(c.standsAt));
        clip->setMarkIn(0.6);
        mixer->setProgramInputID(card->id());
        mixer->setPreviewInputID(clip->id());
        ASSERT_EQ(program(), notTheClip);

        const int last = pictureAt(c.standsAt);
        if (c.byTBar) {
            mixer->setManualTransitionProgress(0.5);
            EXPECT_NE(program(), blackLayer) << "half way";
            mixer->setManualTransitionProgress(1.0);
            ASSERT_FALSE(mixer->manualTransitionProgress());
        } else {
            mixer->cut();
        }
        ASSERT_EQ(mixer->programInputID(), clip->id());
        ASSERT_NO_FATAL_FAILURE(watchUntil(pictureAt(0.6), {last}, c.what));
        EXPECT_TRUE(clip->isPlaying());
    }
}
