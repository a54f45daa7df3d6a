/*
 * Checks the bytes a VISCA-over-IP client puts on the wire against a fake camera on loopback, and
 * the payload builders by themselves. A client is made with the camera's port, commands are called
 * on it, and waitForPackets holds the test until that many datagrams are in. Packet 0 is the reset
 * that the client sends unasked; the commands follow it, numbered by the counter that
 * sequenceNumber() reports.
 */
#include "cameras/CamerasFakes.h"
#include "cameras/VISCAIPClient.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;
using Pan = VISCAIPClient::PanDirection;
using Tilt = VISCAIPClient::TiltDirection;
using Zoom = VISCAIPClient::ZoomDirection;

TEST(VISCAClient, ResetThenCommandsWithSequenceNumbersFromZeroReachTheCameraByteForByte) {
    FakeVISCACamera camera;
    VISCAIPClient client(QStringLiteral("127.0.0.1"), camera.port());
    client.panTilt(Pan::left, Tilt::stop, 10);
    client.zoom(Zoom::tele, 9);
    ASSERT_TRUE(camera.waitForPackets(3));
    // A packet is a two-byte type, a two-byte payload length, a four-byte sequence number and the
    // payload, high bytes first. The pan-tilt packet says 00 09 for its nine bytes. The reset and
    // the first command both carry number 0, so the reset uses none up.
    EXPECT_EQ(camera.packetTexts(), (std::vector<QString>{
                                        "02 00 00 01 00 00 00 00 01",
                                        "01 00 00 09 00 00 00 00 81 01 06 01 0A 00 01 03 FF",
                                        "01 00 00 06 00 00 00 01 81 01 04 07 27 FF",
                                    }));
    // The counter holds the number the next command will carry: 0 and 1 are spent.
    EXPECT_EQ(client.sequenceNumber(), 2u);
    // The camera's acknowledgements and completions are read and ignored.
    settle(50);
    EXPECT_EQ(camera.packets.size(), 3u);
}

TEST(VISCAClient, PayloadsOfEveryDriveAndZoomCommand) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        const char* expected;
    };
    // A drive payload holds pan speed, tilt speed, pan direction and tilt direction between 81 01
    // 06 01 and FF. Speed 30 comes out as 24, which is 0x18. A zoom packs direction and speed into
    // one byte: tele at 9 is limited to 7 and gives 27.
    const Case cases[] = {
        {"both axes stopped carry speed 0", VISCAIPClient::panTiltPayload(Pan::stop, Tilt::stop, 12),
         "81 01 06 01 00 00 03 03 FF"},
        {"speed 0 on a moving axis is 1", VISCAIPClient::panTiltPayload(Pan::right, Tilt::stop, 0),
         "81 01 06 01 01 00 02 03 FF"},
        {"speed 30 is 24", VISCAIPClient::panTiltPayload(Pan::stop, Tilt::up, 30), "81 01 06 01 00 18 03 01 FF"},
        {"both axes share one speed", VISCAIPClient::panTiltPayload(Pan::left, Tilt::down, 7),
         "81 01 06 01 07 07 01 02 FF"},
        {"tele at 9 is 7", VISCAIPClient::zoomPayload(Zoom::tele, 9), "81 01 04 07 27 FF"},
        {"wide at 0 stays 0", VISCAIPClient::zoomPayload(Zoom::wide, 0), "81 01 04 07 30 FF"},
        {"stop ignores the speed", VISCAIPClient::zoomPayload(Zoom::stop, 5), "81 01 04 07 00 FF"},
    };
    for (const Case& c : cases) {
        QByteArray bytes(reinterpret_cast<const char*>(c.payload.data()), qsizetype(c.payload.size()));
        EXPECT_EQ(hexText(bytes), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST(VISCAClient, SequenceNumberWrapsFromTheLargestToZero) {
    FakeVISCACamera camera;
    VISCAIPClient client(QStringLiteral("127.0.0.1"), camera.port());
    client.setSequenceNumber(0xFFFFFFFFu);
    client.zoom(Zoom::stop, 0);
    client.zoom(Zoom::stop, 0);
    ASSERT_TRUE(camera.waitForPackets(3));
    // Bytes 4 to 7 are the sequence number. Index 1 is the first zoom, because index 0 is the
    // reset.
    EXPECT_EQ(hexText(camera.packets[1].mid(4, 4)), "FF FF FF FF");
    EXPECT_EQ(hexText(camera.packets[2].mid(4, 4)), "00 00 00 00");
    EXPECT_EQ(client.sequenceNumber(), 1u);
}

TEST(VISCAClient, AnInertClientSendsNothingButStillCounts) {
    FakeVISCACamera camera;
    struct Case {
        const char* name;
        QString host;
        std::uint16_t port;
    };
    for (const Case& c : {Case{"empty host", QString(), camera.port()}, Case{"port 0", "127.0.0.1", 0}}) {
        VISCAIPClient client(c.host, c.port);
        EXPECT_FALSE(client.isConnected()) << c.name;
        client.panTilt(Pan::left, Tilt::up, 5);
        client.zoom(Zoom::wide, 3);
        EXPECT_EQ(client.sequenceNumber(), 2u) << c.name;
        // The second call finds nothing left to close and must change nothing.
        client.disconnect();
        client.disconnect();
        EXPECT_FALSE(client.isConnected()) << c.name;
    }
    // There is no packet to wait for, so a stray one gets time to show up before the list is
    // checked.
    settle(50);
    EXPECT_TRUE(camera.packets.empty());
}

TEST(VISCAClient, PacketsWaitForANameToResolveAndGoOutInOrder) {
    FakeVISCACamera camera;
    VISCAIPClient client(QStringLiteral("localhost"), camera.port());
    // Sent before the lookup can have finished: they wait, the reset first.
    client.panTilt(Pan::right, Tilt::stop, 3);
    client.panTilt(Pan::stop, Tilt::stop, 3);
    ASSERT_TRUE(camera.waitForPackets(3));
    EXPECT_EQ(camera.packetTexts(), (std::vector<QString>{
                                        "02 00 00 01 00 00 00 00 01",
                                        "01 00 00 09 00 00 00 00 81 01 06 01 03 00 02 03 FF",
                                        "01 00 00 09 00 00 00 01 81 01 06 01 00 00 03 03 FF",
                                    }));
}

TEST(VISCAClient, AfterDisconnectNothingMoreIsSent) {
    FakeVISCACamera camera;
    VISCAIPClient client(QStringLiteral("127.0.0.1"), camera.port());
    // No command was given yet, so this is the reset. With it already in, the count of 1 below
    // does not depend on what disconnect does with packets still waiting.
    ASSERT_TRUE(camera.waitForPackets(1));
    client.disconnect();
    client.zoom(Zoom::tele, 2);
    settle(50);
    EXPECT_EQ(camera.packets.size(), 1u);
    // The zoom took a number although it was not sent, as with an inert client.
    EXPECT_EQ(client.sequenceNumber(), 1u);
}
