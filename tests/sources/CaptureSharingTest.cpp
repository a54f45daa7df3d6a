/*
 * Checks how inputs of one device share a single running capture, how that capture recovers when
 * the device fails, and when it is released. A test pushes frames into a FakeCamera; a capture
 * made by the CaptureRegistry reads them through a FakeSource, and the started inputs pick them
 * up. Starts and stops go through the registry's session queue, so tests call drain() before they
 * look at counts. Frames and retries come in their own time and are awaited with waitUntil().
 * Frames are compared by pointer, so equality means the very same frame.
 */
#include "CaptureFakes.h"
#include "LogCollector.h"

#include "core/ManualScheduler.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/CaptureInputManager.h"
#include "sources/CaptureRegistry.h"

#include <future>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

FramePtr frameTagged(uint8_t tag) {
    auto f = Frame::create(PixelFormat::YUYV422, 64, 48);
    f->data(0)[0] = tag;
    return f;
}

CaptureDeviceInfo deviceNamed(const QString& name, const QString& id) {
    return {id, name, id, false};
}

// Bundles a fake camera, a log of waits and the registry under test. The registry's factories hold
// their own shared pointers to camera and log, so both live as long as a capture may still use
// them.
struct CaptureRig {
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<WaitLog> waits = std::make_shared<WaitLog>();
    std::shared_ptr<CaptureRegistry> registry;

    // The timings are, in seconds, the idle wait between polls, the first back-off and the longest
    // back-off. With the defaults a failing device waits 0.010, 0.020, 0.040 and so on, up to 1.0.
    explicit CaptureRig(CaptureTiming timing = {0.001, 0.010, 1.0}) {
        registry = std::make_shared<CaptureRegistry>(
            [cam = camera] {
                cam->set(&FakeCamera::sourcesMade, cam->read(&FakeCamera::sourcesMade) + 1);
                return std::make_unique<FakeSource>(cam);
            },
            [log = waits] { return std::make_unique<RecordingWaiter>(log); }, timing);
    }
    // Each call builds a separate input object; calls with the same id stand for one device and so
    // share a capture.
    std::shared_ptr<CaptureDeviceInput> input(const QString& name = "Cam",
                                              const QString& id = "/dev/v4l/by-id/usb-Cam-video-index0") {
        return std::make_shared<CaptureDeviceInput>(deviceNamed(name, id), registry);
    }
    int opens() { return camera->read(&FakeCamera::opens); }
    int closes() { return camera->read(&FakeCamera::closes); }
    int sources() { return camera->read(&FakeCamera::sourcesMade); }
    // The limit of 0.005 lies between the idle wait of 0.001 and the first back-off of 0.010. A
    // rig with an idle wait above it, or a first back-off below it, would mix up the two kinds.
    std::vector<double> backoffs() {
        std::vector<double> out;
        for (double w : waits->snapshot())
            if (w >= 0.005) out.push_back(w);  // leaves out the idle polls between frames
        return out;
    }
};

} // namespace

TEST(CaptureDeviceInput, KeepsOnlyTheNewestFrameInTheDevicesOwnLayout) {
    CaptureRig rig;
    auto input = rig.input();
    EXPECT_FALSE(input->latestFrame());
    EXPECT_TRUE(input->snapshotImage().isNull()) << "no frame yet: no snapshot";

    // Weak pointers watch the older frames without keeping them alive, and each frame is moved
    // into the camera so that the test holds no reference of its own. Otherwise expired() could
    // never become true.
    std::vector<std::weak_ptr<Frame>> older;
    for (uint8_t tag = 1; tag <= 4; ++tag) {
        auto f = frameTagged(tag);
        older.push_back(f);
        rig.camera->push(std::move(f));
    }
    auto newest = frameTagged(5);
    rig.camera->push(newest);
    // All five frames are waiting before the start, so the input has to pass over four of them to
    // reach the newest.
    input->startSession();
    ASSERT_TRUE(waitUntil([&] { return input->latestFrame() == newest; }));
    EXPECT_EQ(input->latestFrame()->format(), PixelFormat::YUYV422);
    EXPECT_EQ(static_cast<const FrameProvider&>(*input).currentFrame(), newest)
        << "renderers get the newest frame itself, in the device's layout";
    for (const auto& w : older) EXPECT_TRUE(w.expired()) << "older frames are not kept anywhere";

    const QImage snapshot = input->snapshotImage();
    EXPECT_EQ(snapshot.size(), QSize(64, 48));
    EXPECT_EQ(snapshot.format(), QImage::Format_ARGB32_Premultiplied);

    input->stopSession();
    rig.registry->drain();
    EXPECT_EQ(input->latestFrame(), newest) << "the last frame stays after a stop";
}

TEST(CaptureDeviceInput, InputsOfOneDeviceShareOneCaptureReleasedWithTheLastInput) {
    CaptureRig rig;
    auto a = rig.input();
    auto b = rig.input();  // the same camera from a later refresh: another object
    // The input ids differ although the device is the same, so sharing has to go by the device and
    // not by the input.
    EXPECT_NE(a->id(), b->id());
    a->startSession();
    b->startSession();
    rig.registry->drain();
    EXPECT_EQ(rig.sources(), 1) << "the device is opened once";
    EXPECT_EQ(rig.registry->captureCount(), 1u);

    auto f1 = frameTagged(1);
    rig.camera->push(f1);
    ASSERT_TRUE(waitUntil([&] { return a->latestFrame() == f1 && b->latestFrame() == f1; }));
    // Checked only now because a frame that came through proves the open has happened.
    EXPECT_EQ(rig.opens(), 1);

    // A third input joining the running capture sees the newest frame at once.
    auto c = rig.input();
    // Nothing is pushed between this start and the check, so f1 can only come from the capture
    // that is already running.
    c->startSession();
    rig.registry->drain();
    EXPECT_EQ(c->latestFrame(), f1);
    c->stopSession();

    a->stopSession();
    rig.registry->drain();
    EXPECT_EQ(rig.registry->captureCount(), 1u) << "b still shows the device";
    EXPECT_EQ(rig.closes(), 0);
    auto f2 = frameTagged(2);
    rig.camera->push(f2);
    ASSERT_TRUE(waitUntil([&] { return b->latestFrame() == f2; }));
    EXPECT_EQ(a->latestFrame(), f1) << "a stopped input keeps its last frame and gets no more";

    // Another device has its own capture.
    auto other = rig.input("Other", "/dev/video4");
    other->startSession();
    rig.registry->drain();
    EXPECT_EQ(rig.registry->captureCount(), 2u);
    other.reset();  // an input that goes releases its capture
    rig.registry->drain();
    EXPECT_EQ(rig.registry->captureCount(), 1u);

    // a was stopped earlier, so b is the last user. It is destroyed without stopSession(), and
    // that alone has to release the device.
    b.reset();
    rig.registry->drain();
    EXPECT_EQ(rig.registry->captureCount(), 0u) << "released when the last input goes";
    EXPECT_EQ(rig.closes(), rig.opens()) << "every device opened has been closed";

    a->startSession();  // starting again opens the device anew
    rig.registry->drain();
    // One source for the shared device, one for the other device and one for this restart make
    // three.
    EXPECT_EQ(rig.sources(), 3);
    EXPECT_EQ(rig.registry->captureCount(), 1u);
}

TEST(CaptureDeviceInput, PrintsItsTraceLines) {
    CaptureRig rig;
    auto input = rig.input("Desk Cam");
    // Recording begins after the input is built, so its "added device input" line has to come from
    // a start and not from the constructor.
    testing::internal::CaptureStdout();
    input->startSession();
    input->startSession();
    rig.registry->drain();
    auto f1 = frameTagged(1);
    rig.camera->push(f1);
    ASSERT_TRUE(waitUntil([&] { return input->latestFrame() == f1; }));
    input->stopSession();
    // Runs the same input a second time, so that a line meant to appear once per input would show
    // up twice if it were tied to the session.
    input->startSession();
    rig.registry->drain();
    auto f2 = frameTagged(2);
    rig.camera->push(f2);
    ASSERT_TRUE(waitUntil([&] { return input->latestFrame() == f2; }));
    input->stopSession();
    rig.registry->drain();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());

    const struct {
        const char* line;
        int times;
    } expected[] = {
        {"📷 'Desk Cam': added device input OK", 1},  // configured once per input
        // Started twice, but the same line again within its second is only counted (and
        // written with its count when the second ends).
        {"📷 'Desk Cam': startRunning() called, isRunning=true", 1},
        {"📷 startSession('Desk Cam') skipped — already running", 1},
        {"📷 'Desk Cam': first frame arrived", 1},  // once per input, across restarts
    };
    // Counts substrings in the whole output, so text before or after an expected line does not
    // matter.
    for (const auto& e : expected)
        EXPECT_EQ(out.count(QString::fromUtf8(e.line)), e.times) << e.line << "\n" << out.toStdString();
}

TEST(CaptureDeviceInput, StartAndStopOfAnInputThatIsGoneDoNothing) {
    CaptureRig rig;
    auto input = rig.input();
    // Block the session queue so the start is still queued when the input goes.
    std::promise<void> release;
    // A shared future can be copied into the queued task, which holds up the work queued behind it
    // until the promise is set.
    auto gate = release.get_future().share();
    rig.registry->sessionQueue().async([gate] { gate.wait(); });
    input->startSession();
    input.reset();
    // Opened only after the input is destroyed, so the queued start runs when there is nothing
    // left to start.
    release.set_value();
    rig.registry->drain();
    EXPECT_EQ(rig.sources(), 0) << "no capture was started for an input that is gone";
    EXPECT_EQ(rig.registry->captureCount(), 0u);
}

TEST(CaptureDeviceInput, VanishedOrBusyDeviceShowsNothingLogsOnceAndComesBack) {
    LogCollector log("kalmo.CaptureDeviceInput");
    CaptureRig rig;
    auto input = rig.input("Desk Cam");
    input->startSession();
    auto f1 = frameTagged(1);
    rig.camera->push(f1);
    ASSERT_TRUE(waitUntil([&] { return input->latestFrame() == f1; }));

    // Unplugged: reads fail, and re-opening fails while it is away.
    rig.camera->set(&FakeCamera::failingOpens, 1000);
    rig.camera->setReadsFail(true);
    ASSERT_TRUE(waitUntil([&] { return !input->latestFrame(); })) << "the input shows nothing";
    // Failed attempts count as opens too: the first, successful one and at least four retries make
    // five.
    ASSERT_TRUE(waitUntil([&] { return rig.opens() >= 5; })) << "it keeps trying";
    auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << "one line says why, however many attempts fail";
    EXPECT_TRUE(lines[0].contains("Desk Cam")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("No such device")) << lines[0].toStdString();

    // Plugged in again: frames flow without anyone restarting the input.
    rig.camera->set(&FakeCamera::failingOpens, 0);
    rig.camera->setReadsFail(false);
    auto f2 = frameTagged(2);
    rig.camera->push(f2);
    ASSERT_TRUE(waitUntil([&] { return input->latestFrame() == f2; }));

    // Busy on the next attempt: a new spell of failure gets its own line.
    {
        // The three fields change under one lock, so the capture cannot fail in between and log
        // the old error text instead of "busy".
        std::lock_guard lock(rig.camera->mutex);
        rig.camera->error = "Device or resource busy";
        rig.camera->readsFail = true;
        rig.camera->failingOpens = 3;
    }
    ASSERT_TRUE(waitUntil([&] { return log.messages().size() == 2; }));
    EXPECT_TRUE(log.messages()[1].contains("busy"));
    // The device is still failing here, so the release also has to end a capture that is busy
    // retrying.
    input.reset();
    rig.registry->drain();
}

TEST(CaptureDeviceInput, ACaptureThatFailsAtOnceBacksOff) {
    // A default-constructed CaptureTiming holds the values used outside tests. The rigs use their
    // own, so the lower bounds are checked here separately.
    const CaptureTiming shipped;
    EXPECT_GE(shipped.firstBackoff, 0.010) << "a failing device is never retried sooner than 10 ms";
    EXPECT_GE(shipped.maxBackoff, shipped.firstBackoff);
    EXPECT_GT(shipped.idleWait, 0.0);

    const struct {
        const char* what;
        bool opensFail;  // else the open works and the first read fails
    } cases[] = {{"open fails", true}, {"read fails at once", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureRig rig({0.001, 0.010, 0.05});
        // Six failing opens cause exactly six waits before the seventh open works. Failing reads
        // have no such count and are switched off by hand further down, so there may be more than
        // six waits by then.
        if (c.opensFail)
            rig.camera->set(&FakeCamera::failingOpens, 6);
        else
            rig.camera->setReadsFail(true);
        auto input = rig.input();
        input->startSession();
        ASSERT_TRUE(waitUntil([&] { return rig.backoffs().size() >= 6; }));
        EXPECT_FALSE(input->latestFrame()) << "a device that cannot be read delivers nothing";
        EXPECT_TRUE(input->snapshotImage().isNull());
        if (!c.opensFail) rig.camera->setReadsFail(false);
        auto f = frameTagged(1);
        rig.camera->push(f);
        ASSERT_TRUE(waitUntil([&] { return input->latestFrame() == f; }));

        const auto waits = rig.backoffs();
        // Each wait doubles the last until the cap: 0.010, 0.020, 0.040, then 0.080 is cut to 0.05
        // and stays there.
        const std::vector<double> growing = {0.010, 0.020, 0.040, 0.05, 0.05, 0.05};
        for (size_t i = 0; i < growing.size(); ++i) EXPECT_DOUBLE_EQ(waits[i], growing[i]) << i;
        // The first open needs no wait before it, hence the one extra: six waits allow at most
        // seven opens.
        EXPECT_LE(static_cast<size_t>(rig.opens()), waits.size() + 1) << "every retry waited first";

        // After frames flowed, the next failure starts from the shortest wait again.
        const size_t before = rig.backoffs().size();
        rig.camera->setReadsFail(true);
        ASSERT_TRUE(waitUntil([&] { return rig.backoffs().size() > before; }));
        EXPECT_DOUBLE_EQ(rig.backoffs()[before], 0.010);
        input.reset();
        rig.registry->drain();
    }
}

TEST(CaptureDeviceInput, StopEndsABackOffInProgress) {
    // Built without the rig, whose waiter records its waits: the point here is a real wait of 600
    // seconds that has to be cut short.
    auto camera = std::make_shared<FakeCamera>();
    camera->failingOpens = 1000;
    auto registry = std::make_shared<CaptureRegistry>(
        [camera] { return std::make_unique<FakeSource>(camera); }, CaptureRegistry::WaiterFactory{},
        CaptureTiming{0.001, 600.0, 600.0});
    auto input = std::make_shared<CaptureDeviceInput>(deviceNamed("Cam", "/dev/video0"), registry);
    input->startSession();
    ASSERT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::opens) == 1; }));
    // The loop now waits ten minutes before it tries again; stopping must not wait for that.
    const auto start = std::chrono::steady_clock::now();
    input->stopSession();
    registry->drain();
    EXPECT_EQ(registry->captureCount(), 0u);
    // The bound is far below the 600 second wait, yet wide enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(CaptureInputManager, StopAllStopsEveryCaptureAlsoOfInputsInTheShow) {
    ManualScheduler scheduler;
    auto answers = std::make_shared<FakeProbe::Answers>();
    // V4L2_CAP_DEVICE_CAPS says that the per-node capabilities are filled in, so the last argument
    // of each record is what describes the node.
    const uint32_t caps = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE;
    answers->nodes["/dev/video0"] = capabilityRecord("Cam A", caps, V4L2_CAP_VIDEO_CAPTURE);
    answers->nodes["/dev/video2"] = capabilityRecord("Cam B", caps, V4L2_CAP_VIDEO_CAPTURE);
    auto camera = std::make_shared<FakeCamera>();
    auto registry = std::make_shared<CaptureRegistry>([camera] { return std::make_unique<FakeSource>(camera); });
    CaptureInputManager manager(scheduler, std::make_unique<FakeProbe>(answers),
                                std::make_unique<FakeMonitor>(std::make_shared<FakeMonitor::State>()),
                                registry);
    manager.refreshDevices();
    // This shared pointer keeps the input alive after the next refresh. stopAll() therefore has to
    // reach its capture too, and not just those of the inputs in the current list.
    auto inShow = manager.devices()[0];  // added to the show; the list moves on without it
    inShow->startSession();
    manager.refreshDevices();
    manager.devices()[1]->startSession();
    registry->drain();
    // Two captures show that the older input and the newly listed one are running on different
    // devices.
    ASSERT_EQ(registry->captureCount(), 2u);

    manager.stopAll();
    registry->drain();
    EXPECT_EQ(registry->captureCount(), 0u);
    EXPECT_EQ(camera->read(&FakeCamera::opens), camera->read(&FakeCamera::closes));
}
