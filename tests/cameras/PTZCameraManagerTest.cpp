/*
 * Follows a camera address from the stored setting to the datagrams a camera receives, and the
 * mixer's Preview input to the camera that gets the commands. Setting the addresses saves them but
 * makes no client; reconnect() makes the clients, and configure() ties the manager to the mixer.
 * The fake camera keeps the result as packets, and a new client opens with a reset, so the tests
 * wait for the resets before they count or clear packets.
 */
#include "cameras/CamerasFakes.h"
#include "cameras/PTZCameraManager.h"
#include "mixer/MixerFakes.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;
using Pan = VISCAIPClient::PanDirection;
using Tilt = VISCAIPClient::TiltDirection;
using Zoom = VISCAIPClient::ZoomDirection;

namespace {
// The key is read at run time: another file's constant is not made yet while this
// file's constants are.
const QString& key() { return PTZCameraManager::cameraIPsKey; }
// Pads with empty strings up to eight; a longer list comes back as it is.
QStringList eight(QStringList ips) {
    while (ips.size() < 8) ips << QString();
    return ips;
}
} // namespace

TEST(PTZCameraAddresses, SavedListIsReadIntoEightSlotsAndWrittenBackWithEight) {
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        QStringList expected;
        // What the setting holds once the manager is built; nullopt means that the key must still
        // be absent.
        std::optional<QVariant> storedAfter;
    };
    const QStringList ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    const Case cases[] = {
        {"three entries", QVariant(QStringList{"192.0.2.5", "", "192.0.2.7"}), eight({"192.0.2.5", "", "192.0.2.7"}),
         QVariant(eight({"192.0.2.5", "", "192.0.2.7"}))},
        {"ten entries keep the first eight", QVariant(ten), ten.mid(0, 8), QVariant(ten.mid(0, 8))},
        {"nothing stored writes nothing", std::nullopt, eight({}), std::nullopt},
    };
    for (const Case& c : cases) {
        MemorySettings settings;
        // Stored before the manager is built, because the test expects the list to be there
        // without a further call.
        if (c.stored) settings.setValue(key(), *c.stored);
        PTZCameraManager manager(settings);
        EXPECT_EQ(manager.cameraIPs(), c.expected) << c.name;
        EXPECT_EQ(manager.clientCount(), 0u) << c.name << ": no clients before reconnect()";
        if (c.storedAfter) EXPECT_EQ(settings.value(key()).toStringList(), c.storedAfter->toStringList()) << c.name;
        else EXPECT_FALSE(settings.contains(key())) << c.name;
    }
}

// One address is given and eight are saved and signalled: the list is padded before it goes out.
TEST(PTZCameraAddresses, EveryAssignmentIsSavedAtOnce) {
    MemorySettings settings;
    PTZCameraManager manager(settings);
    QStringList seen;
    QObject::connect(&manager, &PTZCameraManager::cameraIPsChanged, [&](const QStringList& ips) { seen = ips; });
    manager.setCameraIPs({"10.0.0.1"});
    EXPECT_EQ(settings.value(key()).toStringList(), eight({"10.0.0.1"}));
    EXPECT_EQ(seen, eight({"10.0.0.1"}));
}

class PTZCameras : public MixerFixture {
protected:
    PTZCameras() {
        addPlainInputs(9);  // A ... I: I sits at position 9
        manager.configure(mixer.get());
    }
    std::optional<int> active() const { return manager.activeCameraIndex(); }

    // Built before the manager, which takes its port. The manager's clients send to this port
    // whatever their slot, so two slots with the loopback address share this camera.
    FakeVISCACamera camera2;
    PTZCameraManager manager{settings, camera2.port()};
};

TEST_F(PTZCameras, ActiveCameraIsThePreviewInputsStripPositionUpToEight) {
    struct Step {
        const char* name;
        std::function<void()> act;
        std::optional<int> expected;
    };
    // The steps act on one mixer in turn, so each starts from the input order and the Preview that
    // the one before left.
    const Step steps[] = {
        {"nothing on Preview", [] {}, std::nullopt},
        {"position 3 on Preview", [&] { mixer->setPreviewInputID(id("C")); }, 3},
        {"position 9 has no camera slot", [&] { mixer->setPreviewInputID(id("I")); }, std::nullopt},
        {"position 1", [&] { mixer->setPreviewInputID(id("A")); }, 1},
        {"Preview cleared", [&] { mixer->setPreviewInputID(std::nullopt); }, std::nullopt},
        {"position 2", [&] { mixer->setPreviewInputID(id("B")); }, 2},
        {"Preview input dragged from 2 to 5",
         [&] {
             InputList inputs = mixer->inputs();
             // Position 2 is index 1. With B taken out, inserting at index 4 gives A C D E B,
             // which is position 5.
             auto moved = inputs[1];
             inputs.erase(inputs.begin() + 1);
             inputs.insert(inputs.begin() + 4, moved);
             mixer->setInputs(inputs);
         },
         5},
        {"an input put before it moves it to 6",
         [&] {
             InputList inputs = mixer->inputs();
             // On reverse iterators this moves the last input, I, to the front: I A C D E B puts B
             // at position 6.
             std::rotate(inputs.rbegin(), inputs.rbegin() + 1, inputs.rend());
             mixer->setInputs(inputs);
         },
         6},
        {"a take brings the old Program (none) to Preview", [&] { mixer->cut(); }, std::nullopt},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(active(), s.expected) << s.name;
    }
}

TEST_F(PTZCameras, FocusCommandsReachTheActiveCameraWithConsecutiveSequenceNumbers) {
    manager.setCameraIPs({"", "127.0.0.1", "", "", ""});
    manager.reconnect();
    // The reset of the one new client; the blank slots make none.
    ASSERT_TRUE(camera2.waitForPackets(1));
    // Nothing is on Preview: focus goes nowhere.
    manager.focusNearStart();
    mixer->setPreviewInputID(id("D"));  // slot 4 is blank
    manager.focusNearStart();
    manager.setAutoFocus(true);
    mixer->setPreviewInputID(id("B"));
    manager.focusNearStart();
    manager.focusStop();
    manager.focusFarStart();
    manager.focusStop();
    manager.setAutoFocus(true);
    manager.setAutoFocus(false);
    // The reset and six commands. The three calls made before B came to Preview sent nothing and
    // used up no sequence number, so the first command to arrive carries 0.
    ASSERT_TRUE(camera2.waitForPackets(7));
    settle(50);
    // Bytes five to eight hold the sequence number; in the commands it runs from 0 to 5 in the
    // order of the calls.
    EXPECT_EQ(camera2.packetTexts(), (std::vector<QString>{
                                         "02 00 00 01 00 00 00 00 01",
                                         "01 00 00 06 00 00 00 00 81 01 04 08 34 FF",
                                         "01 00 00 06 00 00 00 01 81 01 04 08 00 FF",
                                         "01 00 00 06 00 00 00 02 81 01 04 08 24 FF",
                                         "01 00 00 06 00 00 00 03 81 01 04 08 00 FF",
                                         "01 00 00 06 00 00 00 04 81 01 04 38 02 FF",
                                         "01 00 00 06 00 00 00 05 81 01 04 38 03 FF",
                                     }));
}

TEST_F(PTZCameras, ReconnectTrimsSpacesAndTabsMakesFreshClientsAndDropsBlankSlots) {
    FakeVISCACamera other;
    PTZCameraManager m(settings, other.port());
    m.setCameraIPs({"  127.0.0.1 ", "\t127.0.0.1", " \t ", "127.0.0.1\n"});
    m.reconnect();
    EXPECT_EQ(m.cameraIPs()[0], "  127.0.0.1 ") << "the list keeps what was typed";
    EXPECT_TRUE(m.client(1) && m.client(1)->isConnected());
    EXPECT_TRUE(m.client(2) && m.client(2)->isConnected());
    EXPECT_EQ(m.client(3), nullptr) << "only spaces and tabs counts as blank";
    EXPECT_TRUE(m.client(4)) << "a line break is not trimmed (and the name will not resolve)";
    // The resets from slots 1 and 2.
    ASSERT_TRUE(other.waitForPackets(2));
    VISCAIPClient* first = m.client(1);
    // Raises the sequence number above 0, so that the 0 after the next reconnect() shows a new
    // client. Comparing pointers would not do, as a new client may be given the old one's address;
    // the old pointer must not be used after that call.
    first->zoom(Zoom::tele, 1);
    ASSERT_TRUE(other.waitForPackets(3));

    // Unchanged addresses: every client is replaced and sends a new reset.
    m.reconnect();
    EXPECT_NE(m.client(1), nullptr);
    EXPECT_EQ(m.client(1)->sequenceNumber(), 0u);
    // Three packets so far and one reset from each of the two new loopback clients make five.
    ASSERT_TRUE(other.waitForPackets(5));

    // A cleared address loses its client.
    m.setCameraIPs({"", "127.0.0.1"});
    m.reconnect();
    EXPECT_EQ(m.client(1), nullptr);
    // The new list replaced the old one as a whole, so slot 4 has lost its client too and slot 2
    // alone remains.
    EXPECT_EQ(m.clientCount(), 1u);
}

TEST_F(PTZCameras, AChangeOfActiveCameraStopsWhatTheOldCameraWasDoing) {
    manager.setCameraIPs({"127.0.0.1", "127.0.0.1"});
    manager.reconnect();
    ASSERT_TRUE(camera2.waitForPackets(2));
    mixer->setPreviewInputID(id("A"));
    VISCAIPClient* one = manager.activeClient();
    ASSERT_EQ(one, manager.client(1));
    one->panTilt(Pan::left, Tilt::stop, 9);
    one->zoom(Zoom::wide, 2);
    manager.focusFarStart();
    // Two resets and three commands, the commands numbered 0 to 2.
    ASSERT_TRUE(camera2.waitForPackets(5));
    camera2.packets.clear();

    // Camera 1 leaves Preview: it is told to stop panning, zooming and focusing.
    mixer->setPreviewInputID(id("B"));
    ASSERT_TRUE(camera2.waitForPackets(3));
    settle(50);
    // The numbers go on from 3, so these stops come from camera 1's client; camera 2's client
    // would start at 0.
    EXPECT_EQ(camera2.packetTexts(), (std::vector<QString>{
                                         "01 00 00 09 00 00 00 03 81 01 06 01 00 00 03 03 FF",
                                         "01 00 00 06 00 00 00 04 81 01 04 07 00 FF",
                                         "01 00 00 06 00 00 00 05 81 01 04 08 00 FF",
                                     }));
    camera2.packets.clear();

    // A camera that was not moving gets nothing.
    mixer->setPreviewInputID(id("A"));
    // Camera 1 was stopped above and has had no command since, so its second departure from
    // Preview calls for no stop either.
    mixer->setPreviewInputID(std::nullopt);
    settle(50);
    EXPECT_TRUE(camera2.packets.empty());
}
