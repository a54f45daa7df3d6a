/*
 * Follows the camera list from the raw device folder up to the inputs the manager offers. The
 * lister is fed recorded V4L2 answers, the system probe scans a temporary folder of plain files,
 * and the manager runs on a fake probe, monitor and camera. A hot-plug event only queues a refresh
 * on the manual scheduler, so a test sends events, checks that nothing has changed yet, and then
 * runs the pending work. The final test uses the real system and compares the manager with a
 * direct scan, so it holds with or without a camera.
 */
#include "CaptureFakes.h"

#include "core/ManualScheduler.h"
#include "sources/CaptureDeviceLister.h"
#include "sources/CaptureInputManager.h"
#include "sources/SystemV4L2Probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

constexpr uint32_t kStream = V4L2_CAP_STREAMING;
// This flag says that device_caps is filled in. With it, the node's own capabilities decide;
// without it, only the whole-device set is available.
constexpr uint32_t kDevCaps = V4L2_CAP_DEVICE_CAPS;

// Answers recorded from a machine with a USB camera (capture node and metadata node), a
// multi-planar capture card, an old driver without per-node capabilities, a hardware
// encoder, an output-only node and a node that does not answer.
std::shared_ptr<FakeProbe::Answers> recordedMachine() {
    auto a = std::make_shared<FakeProbe::Answers>();
    // Both nodes of the camera report this same union, so only device_caps tells the picture node
    // from the metadata node.
    const uint32_t uvcAll = kDevCaps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | kStream;
    a->nodes["/dev/video0"] = capabilityRecord("Acme HD Webcam: Acme HD Webcam", uvcAll,
                                               V4L2_CAP_VIDEO_CAPTURE | kStream);
    a->nodes["/dev/video1"] = capabilityRecord("Acme HD Webcam: Acme HD Webcam", uvcAll,
                                               V4L2_CAP_META_CAPTURE | kStream);
    // Card name filling all 32 bytes, without a terminating NUL.
    a->nodes["/dev/video2"] = capabilityRecord("Quadlink 4K Capture Card Input1X",
                                               kDevCaps | V4L2_CAP_VIDEO_CAPTURE_MPLANE | kStream,
                                               V4L2_CAP_VIDEO_CAPTURE_MPLANE | kStream);
    // An old driver: the flag is missing and device_caps is 0, so the whole-device set must be
    // used. The blank card name makes the listing fall back to "video3".
    a->nodes["/dev/video3"] = capabilityRecord("  ", V4L2_CAP_VIDEO_CAPTURE | kStream, 0);
    // A memory-to-memory device takes pictures in and gives pictures out, but is no camera and
    // must stay off the list.
    a->nodes["/dev/video4"] = capabilityRecord("Hardware Encoder", kDevCaps | V4L2_CAP_VIDEO_M2M_MPLANE,
                                               V4L2_CAP_VIDEO_M2M_MPLANE | kStream);
    a->nodes["/dev/video5"] = capabilityRecord("Loop Out", kDevCaps | V4L2_CAP_VIDEO_OUTPUT,
                                               V4L2_CAP_VIDEO_OUTPUT);
    // Whole-device capabilities say capture, this node's own say output: not listed.
    a->nodes["/dev/video6"] = capabilityRecord("Combo", kDevCaps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT,
                                               V4L2_CAP_VIDEO_OUTPUT);
    // The trailing space must be trimmed from the name. The number 10 also tests ordering: as text
    // this node would sort before video2.
    a->nodes["/dev/video10"] = capabilityRecord("Second Camera ", kDevCaps | V4L2_CAP_VIDEO_CAPTURE,
                                                V4L2_CAP_VIDEO_CAPTURE);
    a->nodes["/dev/video11"] = std::nullopt;
    // The first link leads to the metadata node and must not lend its name to the camera. The
    // third reaches video10 through "..", so targets have to be normalised before they are
    // compared with node paths.
    a->links = {
        {"/dev/v4l/by-id/usb-Acme_HD_Webcam_SN01-video-index1", "/dev/video1"},
        {"/dev/v4l/by-id/usb-Acme_HD_Webcam_SN01-video-index0", "/dev/video0"},
        {"/dev/v4l/by-id/usb-Second_Camera-video-index0", "/dev/v4l/../video10"},
        {"/dev/v4l/by-id/pci-Second_Camera-video-index0", "/dev/video10"},
    };
    a->withAudio = {"/dev/video0"};
    return a;
}

} // namespace

TEST(CaptureDeviceLister, ListsCaptureNodesOnlyWithStableIdsNamesAndAudio) {
    FakeProbe probe(recordedMachine());
    const auto devices = CaptureDeviceLister(probe).list();

    // Order follows the node number: 0, 2, 3, 10. The ID is the by-id link where there is one,
    // since node numbers can change between plug-ins, and otherwise the node path.
    const std::vector<CaptureDeviceInfo> expected = {
        {"/dev/v4l/by-id/usb-Acme_HD_Webcam_SN01-video-index0", "Acme HD Webcam: Acme HD Webcam",
         "/dev/video0", true},
        {"/dev/video2", "Quadlink 4K Capture Card Input1X", "/dev/video2", false},
        {"/dev/video3", "video3", "/dev/video3", false},
        // Of two links the first in text order, however the folder lists them.
        {"/dev/v4l/by-id/pci-Second_Camera-video-index0", "Second Camera", "/dev/video10", false},
    };
    // Stops the test on a size mismatch, because the loop below would index past the shorter list.
    ASSERT_EQ(devices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(devices[i], expected[i]) << "entry " << i;
}

TEST(CaptureDeviceLister, ReadsNodeNumbersAndCardNames) {
    // Anything without a usable number gives -1: no digits, a letter, or 99999999999, which does
    // not fit in an int.
    const struct {
        const char* node;
        int number;
    } numbers[] = {{"/dev/video0", 0}, {"/dev/video12", 12}, {"/dev/video", -1}, {"/dev/videoX", -1},
                   {"/dev/video99999999999", -1}};
    for (const auto& c : numbers) EXPECT_EQ(CaptureDeviceLister::nodeNumber(c.node), c.number) << c.node;

    auto caps = capabilityRecord("", 0, 0);
    std::memset(caps.card, 'A', sizeof caps.card);  // no NUL anywhere in the field
    caps.bus_info[0] = 'Z';                         // the next field must not leak in
    EXPECT_EQ(CaptureDeviceLister::cardName(caps), QString(32, QLatin1Char('A')));
    const char utf8[] = "Caméra frontale";
    std::memset(caps.card, 0, sizeof caps.card);
    // Leaves out the literal's NUL. The text has 15 characters but 16 bytes, as é takes two in
    // UTF-8, so decoding byte by byte would garble the name.
    std::memcpy(caps.card, utf8, sizeof utf8 - 1);
    EXPECT_EQ(CaptureDeviceLister::cardName(caps), QString::fromUtf8("Caméra frontale"));
}

TEST(SystemV4L2Probe, ScansNodesAndFollowsByIdLinksInADeviceFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // Only "video" followed by digits counts as a node, so three of these five names must be
    // ignored.
    for (const char* name : {"video0", "video12", "videoX", "video", "media0"}) {
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(root).mkpath("v4l/by-id"));
    // A relative link resolves from its own folder: two levels up from v4l/by-id is the root,
    // which gives root/video12.
    ASSERT_TRUE(QFile::link("../../video12", root + "/v4l/by-id/usb-Acme_Cam-video-index0"));
    // Its target does not exist, yet the link must still be reported; matching links to nodes is
    // the lister's work.
    ASSERT_TRUE(QFile::link("../../video7", root + "/v4l/by-id/usb-Gone_Cam-video-index0"));

    SystemV4L2Probe probe(root);
    auto nodes = probe.videoNodes();
    // Sorted here because the scan promises no order; the by-id links are sorted below for the
    // same reason, which puts Acme at 0 and Gone at 1.
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<QString>{root + "/video0", root + "/video12"}));

    auto links = probe.byIdLinks();
    std::sort(links.begin(), links.end(),
              [](const V4L2ByIdLink& a, const V4L2ByIdLink& b) { return a.linkPath < b.linkPath; });
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].linkPath, root + "/v4l/by-id/usb-Gone_Cam-video-index0");
    EXPECT_EQ(links[0].targetPath, root + "/video12");

    // Plain files are no V4L2 devices: no answer, no sound, so nothing is listed.
    EXPECT_FALSE(probe.queryCapabilities(root + "/video0"));
    EXPECT_FALSE(probe.queryCapabilities(root + "/video99"));
    EXPECT_FALSE(probe.hasAudio(root + "/video0"));
    EXPECT_TRUE(CaptureDeviceLister(probe).list().empty());
}

TEST(CaptureHotplugEvent, ReadsUdevActions) {
    using A = CaptureHotplugEvent::Action;
    // Only add and remove with a node path make an event. udev can report a device without a node,
    // so null pointers must be accepted for either argument.
    const struct {
        const char* action;
        const char* node;
        std::optional<CaptureHotplugEvent> event;
    } cases[] = {
        {"add", "/dev/video2", CaptureHotplugEvent{A::added, "/dev/video2"}},
        {"remove", "/dev/video2", CaptureHotplugEvent{A::removed, "/dev/video2"}},
        {"change", "/dev/video2", std::nullopt},
        {"bind", "/dev/video2", std::nullopt},
        {"add", nullptr, std::nullopt},
        {"add", "", std::nullopt},
        {nullptr, "/dev/video2", std::nullopt},
    };
    // Null texts are replaced before printing, since streaming a null char pointer is undefined
    // behaviour.
    for (const auto& c : cases)
        EXPECT_EQ(CaptureHotplugEvent::fromUdev(c.action, c.node), c.event)
            << (c.action ? c.action : "null") << " " << (c.node ? c.node : "null");
}

namespace {

// The scheduler is declared first and so destroyed last, after the manager that holds a reference
// to it. The shared states stay reachable after the manager has taken its fakes.
struct ManagerRig {
    ManualScheduler scheduler;
    std::shared_ptr<FakeProbe::Answers> answers = std::make_shared<FakeProbe::Answers>();
    std::shared_ptr<FakeMonitor::State> monitor = std::make_shared<FakeMonitor::State>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::unique_ptr<CaptureInputManager> manager;
    int changes = 0;

    // Kept apart from construction so that a test can set the answers or make the monitor
    // unavailable first.
    void build() {
        auto registry = std::make_shared<CaptureRegistry>([cam = camera] {
            return std::make_unique<FakeSource>(cam);
        });
        manager = std::make_unique<CaptureInputManager>(scheduler, std::make_unique<FakeProbe>(answers),
                                                        std::make_unique<FakeMonitor>(monitor), registry);
        // The slot captures this rig, so the rig must not be copied or moved once built.
        QObject::connect(manager.get(), &CaptureInputManager::devicesChanged,
                         [this](const CaptureDeviceList&) { ++changes; });
    }
    // Changes only what the probe will answer. The manager notices nothing until the test
    // refreshes or sends an event.
    void plug(const QString& node, const char* card) {
        answers->nodes[node] = capabilityRecord(card, kDevCaps | V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE);
    }
    std::vector<QString> names() const {
        std::vector<QString> out;
        for (const auto& d : manager->devices()) out.push_back(d->name());
        return out;
    }
};

} // namespace

TEST(CaptureInputManager, RefreshMakesNewInputsForTheListedDevices) {
    ManagerRig rig;
    rig.plug("/dev/video0", "Cam A");
    rig.plug("/dev/video2", "Cam B");
    rig.build();
    EXPECT_TRUE(rig.manager->devices().empty()) << "empty until the first refresh";

    rig.manager->refreshDevices();
    ASSERT_EQ(rig.names(), (std::vector<QString>{"Cam A", "Cam B"}));
    // This copy keeps the first inputs alive across the second refresh. Without it a new object
    // could get a freed address and the pointer comparison would prove nothing.
    const auto first = rig.manager->devices();
    EXPECT_EQ(first[0]->kind(), InputKind::captureDevice);
    EXPECT_TRUE(first[0]->isAvailable());
    EXPECT_EQ(first[0]->device().uniqueID, "/dev/video0");

    rig.manager->refreshDevices();
    const auto second = rig.manager->devices();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0].get(), first[0].get()) << "each refresh makes new objects";
    // Input IDs change with each refresh, so only the device record can tell that two inputs mean
    // the same camera.
    EXPECT_NE(second[0]->id(), first[0]->id());
    EXPECT_EQ(second[0]->device(), first[0]->device());
    // The signal is sent for each refresh, even when the devices are the same as before.
    EXPECT_EQ(rig.changes, 2);
}

TEST(CaptureInputManager, FollowsDevicesPluggedInAndOutAfterTheFirstRefresh) {
    ManagerRig rig;
    rig.plug("/dev/video0", "Cam A");
    rig.build();
    EXPECT_FALSE(rig.monitor->started) << "hot-plug is followed from the first refresh on";

    rig.manager->refreshDevices();
    ASSERT_TRUE(rig.monitor->started);
    EXPECT_TRUE(rig.manager->isFollowingHotplug());
    // Drops the count from the first refresh, so the numbers below come from hot-plug alone.
    rig.changes = 0;

    // A new camera brings a capture node and a metadata node: one refresh for both.
    rig.plug("/dev/video2", "Cam B");
    rig.answers->nodes["/dev/video3"] =
        capabilityRecord("Cam B", kDevCaps | V4L2_CAP_META_CAPTURE, V4L2_CAP_META_CAPTURE);
    // Both events arrive before the scheduler runs, so they must share one queued refresh; one
    // refresh per event would make the count 2. The metadata node is then filtered out by its
    // capabilities.
    rig.monitor->onEvent({CaptureHotplugEvent::Action::added, "/dev/video2"});
    rig.monitor->onEvent({CaptureHotplugEvent::Action::added, "/dev/video3"});
    EXPECT_EQ(rig.changes, 0) << "the refresh runs in a later main-thread turn";
    rig.scheduler.runPending();
    EXPECT_EQ(rig.changes, 1);
    EXPECT_EQ(rig.names(), (std::vector<QString>{"Cam A", "Cam B"}));

    // The answer goes away before the event is sent, because the refresh takes its list from the
    // probe.
    rig.answers->nodes.erase("/dev/video0");
    rig.monitor->onEvent({CaptureHotplugEvent::Action::removed, "/dev/video0"});
    rig.scheduler.runPending();
    EXPECT_EQ(rig.changes, 2);
    EXPECT_EQ(rig.names(), (std::vector<QString>{"Cam B"}));

    // A hot-plug refresh that runs after the manager is gone does nothing.
    rig.monitor->onEvent({CaptureHotplugEvent::Action::added, "/dev/video0"});
    // The event has to come before this reset: destroying the monitor clears onEvent, and calling
    // it afterwards would throw.
    rig.manager.reset();
    EXPECT_NO_FATAL_FAILURE(rig.scheduler.runPending());
}

TEST(CaptureInputManager, WorksWithoutHotplugWhereUdevCannotBeFollowed) {
    ManagerRig rig;
    rig.monitor->available = false;
    rig.plug("/dev/video0", "Cam A");
    rig.build();
    rig.manager->refreshDevices();
    EXPECT_FALSE(rig.manager->isFollowingHotplug());
    EXPECT_EQ(rig.names(), (std::vector<QString>{"Cam A"}));
    rig.plug("/dev/video1", "Cam B");
    // With no monitor the new camera appears only through this explicit refresh.
    rig.manager->refreshDevices();
    EXPECT_EQ(rig.names(), (std::vector<QString>{"Cam A", "Cam B"}));
}

TEST(CaptureInputManager, OnThisSystemListsWhatV4L2OffersAndStopsCleanly) {
    // The real probe, udev monitor and capture on a machine that may have no camera:
    // the listing must match the video nodes that answer as capture nodes, and the
    // manager must come up and go down without a device.
    int argc = 1;
    // QCoreApplication keeps references to argc and argv, so they are named locals that outlive
    // it, and the array ends in null like a real argv.
    char name[] = "kalmo";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ManualScheduler scheduler;
    auto manager = CaptureInputManager::createForSystem(scheduler);
    manager->refreshDevices();
    SystemV4L2Probe probe;
    size_t captureNodes = 0;
    for (const auto& node : probe.videoNodes())
        if (auto caps = probe.queryCapabilities(node); caps && CaptureDeviceLister::isCaptureNode(*caps))
            ++captureNodes;
    EXPECT_EQ(manager->devices().size(), captureNodes);
    for (const auto& input : manager->devices()) EXPECT_TRUE(input->device().uniqueID.startsWith("/dev/"));
    manager->stopAll();
    // Drained after stopAll and before the count, which must then be zero even if cameras were
    // found.
    manager->registry()->drain();
    EXPECT_EQ(manager->registry()->captureCount(), 0u);
}
