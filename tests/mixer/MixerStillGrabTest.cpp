/*
 * Exercises grabStill, which turns the picture in Preview into a new still at the end of the strip
 * and reports through a callback whether it was added. A still, or a Preview with nothing to take,
 * is answered before the call returns. Media files and cameras go through a background step, and
 * their answer arrives on the scheduler. Tests therefore call grab, then settle where needed, and
 * look at the new input with newStill. The last test covers cameras that leave the show and must
 * let go of their device.
 */
#include "mixer/MixerMediaFakes.h"
#include "sources/CaptureFakes.h"

#include "sources/CaptureDeviceInput.h"
#include "sources/CaptureRegistry.h"
#include "sources/MissingSourceInput.h"
#include "sources/StillImageInput.h"

#include <QRegularExpression>
#include <QThreadPool>
#include <QTime>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A picture whose every pixel is (b, g, r, 255).
QImage pictureOf(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Fills an opaque frame with one colour, given in the byte order of the frame: blue, green, red.
FramePtr bgraFrame(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    auto frame = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are found through the stride, which may be larger than four bytes times the
            // width.
            uint8_t* px =
                frame->data(0) + static_cast<std::ptrdiff_t>(y) * frame->stride(0) + 4 * x;
            px[0] = b;
            px[1] = g;
            px[2] = r;
            px[3] = 255;
        }
    return frame;
}

// A camera on the real capture registry, with frames the test pushes.
struct CameraRig {
    // Declared before the registry, whose initializer reads it.
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    // The factory holds its own shared pointer to the camera, so it does not depend on the rig to
    // keep the camera alive.
    std::shared_ptr<CaptureRegistry> registry = std::make_shared<CaptureRegistry>(
        [camera = camera] { return std::make_unique<FakeSource>(camera); }, CaptureRegistry::WaiterFactory{},
        CaptureTiming{0.001, 0.010, 1.0});
    std::shared_ptr<CaptureDeviceInput> input() {
        return std::make_shared<CaptureDeviceInput>(
            CaptureDeviceInfo{"/dev/video0", "Desk Cam", "/dev/video0", false}, registry);
    }
};

// Wraps the asynchronous grab so that a test can tell an answer given inside the call from one
// given later.
class MixerStillGrab : public MixerMediaFixture {
protected:
    // Grabs and records the completion; `sync` tells whether it ran before the call
    // returned. The completion may run long after grab() is over, so everything it
    // touches lives in the shared result.
    struct Result {
        // A counter and not a flag, so that a completion delivered twice is noticed.
        int calls = 0;
        bool added = false;
        bool sync = false;
        bool returned = false;
    };
    std::shared_ptr<Result> grab() {
        auto result = std::make_shared<Result>();
        // The callback owns a share of the result, which keeps it valid even if it runs after the
        // mixer is gone.
        mixer->grabStill([result](bool added) {
            ++result->calls;
            result->added = added;
            // The returned flag is set only after grabStill comes back, so finding it still false
            // means that the callback ran inside the call.
            result->sync = !result->returned;
        });
        result->returned = true;
        return result;
    }
    // Lets the background picture finish and the main thread take it.
    void settle() {
        // The order matters: the background work has to finish first, because running the
        // scheduler earlier would miss the completion it queues.
        QThreadPool::globalInstance()->waitForDone();
        scheduler.runPending();
    }
    // The input the grab appended, which must be a still named by the time of day.
    std::shared_ptr<StillImageInput> newStill(std::size_t expectedCount) {
        EXPECT_EQ(mixer->inputs().size(), expectedCount);
        auto still = std::dynamic_pointer_cast<StillImageInput>(mixer->inputs().back()->base());
        EXPECT_TRUE(still);
        // An EXPECT does not stop the function, so null is returned here and the callers assert on
        // it.
        if (!still) return nullptr;
        EXPECT_EQ(still->kind(), InputKind::stillImage);
        EXPECT_FALSE(still->sourceURL());
        static const QRegularExpression format("^Snapshot (\\d\\d:\\d\\d:\\d\\d)$");
        const auto match = format.match(still->name());
        EXPECT_TRUE(match.hasMatch()) << still->name().toStdString();
        const QTime at = QTime::fromString(match.captured(1), "HH:mm:ss");
        EXPECT_TRUE(at.isValid());
        // The name was made a moment before this check, so a few seconds of difference are
        // allowed.
        EXPECT_LE(std::abs(at.secsTo(QTime::currentTime())), 5) << "named with the time of day";
        return still;
    }
};

} // namespace

TEST_F(MixerStillGrab, FailsAtOnceWithoutAPictureToTake) {
    // setUp runs once the round's mixer exists; the lambdas capture the fixture and so reach the
    // new mixer, not the one before it.
    struct Case {
        const char* what;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"no Preview", [] {}},
        {"Preview names an input that is gone",
         [this] { mixer->setPreviewInputID(QUuid::createUuid()); }},
        {"an audio device", [this] { mixer->setPreviewInputID(addAudioDevice("Mic")->id()); }},
        {"a missing-source placeholder",
         [this] {
             auto missing =
                 add(std::make_shared<MissingSourceInput>("Old", "ndi", SavedSourceIdentifiers{}));
             mixer->setPreviewInputID(missing->id());
         }},
        {"a still that holds no picture",
         [this] {
             auto empty = add(std::make_shared<StillImageInput>("Blank", QImage()));
             mixer->setPreviewInputID(empty->id());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        c.setUp();
        // Counted after setUp, since some cases add an input of their own.
        const auto before = mixer->inputs().size();
        const auto result = grab();
        EXPECT_EQ(result->calls, 1);
        EXPECT_TRUE(result->sync);
        EXPECT_FALSE(result->added);
        // Gives any background work the chance to run, so that a late second completion or a late
        // input would show.
        settle();
        EXPECT_EQ(result->calls, 1) << "exactly once";
        EXPECT_EQ(mixer->inputs().size(), before);
    }
}

TEST_F(MixerStillGrab, AStillInPreviewIsCopiedIntoANewStillBeforeTheCallReturns) {
    const QImage picture = pictureOf(32, 18, qRgb(200, 100, 50));
    auto card = add(std::make_shared<StillImageInput>("Card", picture));
    addPlain("B");
    mixer->setPreviewInputID(card->id());
    mixer->setProgramInputID(id("B"));

    const auto result = grab();
    EXPECT_EQ(result->calls, 1);
    EXPECT_TRUE(result->sync);
    EXPECT_TRUE(result->added);
    // Card and B were there before, so the new still is the third input.
    auto still = newStill(3);
    ASSERT_TRUE(still);
    EXPECT_NE(still->id(), card->id());
    EXPECT_EQ(still->image(), picture);
    const FramePtr frame = still->cachedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 32);
    EXPECT_EQ(frame->height(), 18);
    const uint8_t* px = frame->data(0);
    // The colour was given as red 200, green 100, blue 50; the frame stores blue first, hence 50,
    // 100, 200 and full alpha.
    EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
              (std::array<int, 4>{50, 100, 200, 255}));
    EXPECT_EQ(mixer->previewInputID(), card->id()) << "Preview and Program stay";
    EXPECT_EQ(mixer->programInputID(), id("B"));

    // A second grab at once is a second input; within one second it has the same name.
    grab();
    auto again = newStill(4);
    ASSERT_TRUE(again);
    EXPECT_NE(again->id(), still->id());
}

TEST_F(MixerStillGrab, AMediaFileGivesThePictureAtItsCurrentTimeAfterTheBackgroundStep) {
    // The second round leaves the player without a picture. That is found out only in the
    // background, so this failure also arrives after the call has returned.
    for (const bool hasPicture : {true, false}) {
        SCOPED_TRACE(hasPicture ? "a picture" : "no picture");
        makeMixer();
        FakeMedia m = addMedia("Clip");
        if (hasPicture) m.player->picture = bgraFrame(16, 9, 10, 20, 30);
        mixer->setPreviewInputID(m.input->id());
        const auto result = grab();
        EXPECT_EQ(result->calls, 0) << "the picture is made in the background";
        settle();
        EXPECT_EQ(result->calls, 1);
        EXPECT_FALSE(result->sync) << "completed after the call returned";
        EXPECT_EQ(result->added, hasPicture);
        if (!hasPicture) {
            EXPECT_EQ(mixer->inputs().size(), 1u);
            continue;
        }
        auto still = newStill(2);
        ASSERT_TRUE(still);
        const QImage image = still->image();
        ASSERT_EQ(image.size(), QSize(16, 9));
        // The frame was filled with blue 10, green 20, red 30, and qRgb takes red first.
        EXPECT_EQ(image.pixel(3, 3), qRgb(30, 20, 10));
    }
}

TEST_F(MixerStillGrab, ACameraGivesItsNewestPictureOrFailsWithoutOne) {
    CameraRig rig;
    auto& camera = rig.camera;
    auto& registry = rig.registry;
    auto cam = add(rig.input());
    mixer->setPreviewInputID(cam->id());

    // The session has not started, so there is no frame. Unlike an input that cannot give a
    // picture at all, a camera reports this through the background step.
    auto result = grab();
    EXPECT_EQ(result->calls, 0);
    settle();
    EXPECT_EQ(result->calls, 1);
    EXPECT_FALSE(result->added) << "no frame yet";
    EXPECT_EQ(mixer->inputs().size(), 1u);

    cam->startSession();
    const FramePtr frame = bgraFrame(8, 6, 1, 2, 3);
    camera->push(frame);
    // Waits until the input itself holds this frame; grabbing sooner could still find none.
    ASSERT_TRUE(waitUntil([&] { return cam->latestFrame() == frame; }));
    result = grab();
    settle();
    EXPECT_TRUE(result->added);
    auto still = newStill(2);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->image().pixel(0, 0), qRgb(3, 2, 1));
    // Ends the session and drains the registry while the rig is still in scope.
    cam->stopSession();
    registry->drain();
}

TEST_F(MixerStillGrab, AMixerReleasedDuringTheBackgroundStepReportsFailure) {
    FakeMedia m = addMedia("Clip");
    m.player->picture = bgraFrame(4, 4, 9, 9, 9);
    mixer->setPreviewInputID(m.input->id());
    const auto result = grab();
    // The mixer goes away with the grab unanswered. The callback must still run exactly once, with
    // false, because no strip is left to add to.
    mixer.reset();
    m.input.reset();
    settle();
    EXPECT_EQ(result->calls, 1);
    EXPECT_FALSE(result->added);
}

// A camera that leaves the show, removed or replaced, leaves its device's capture at
// once, even while something else still holds the input; the device closes.
TEST_F(MixerStillGrab, ACameraLeavingTheShowStopsItsCapture) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        makeMixer();
        CameraRig rig;
        auto& camera = rig.camera;
        auto& registry = rig.registry;
        auto cam = add(rig.input());
        cam->startSession();
        registry->drain();
        // The device has to be open, and not yet closed, before the camera leaves; otherwise the
        // single close below would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::opens) == 1; })) << "the device opens";
        ASSERT_EQ(camera->read(&FakeCamera::closes), 0);

        // Removing and replacing are separate calls on the mixer, and both have to stop the input
        // that goes out.
        if (replaced)
            mixer->replaceInput(cam->id(), std::make_shared<StillImageInput>("Card", pictureOf(4, 4, qRgb(1, 2, 3))));
        else
            mixer->removeInput(cam->id());
        registry->drain();
        // `cam` is still held here: the device closes because the input was stopped.
        EXPECT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::closes) == 1; }))
            << "the device closed while the input is still held";
    }
}
