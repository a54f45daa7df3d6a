/*
 * Drives the camera settings sheet through its widgets and checks what it shows and what reaches
 * the settings, the camera manager and the companion client. The fixture joins a real manager,
 * client and sheet to a fake camera and fake discovery, so a typed address leads to packets at the
 * local camera. Preview changes come from the mixer, and new speeds from a message the fake
 * companion sends.
 */
#include "cameras/CamerasFakes.h"
#include "cameras/DrovikPTZClient.h"
#include "cameras/PTZCameraManager.h"
#include "mixer/MixerFakes.h"
#include "ui/cameras/PTZSettingsView.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

// Members are built in declaration order: the camera must have its port before the manager takes
// it, and the view, which is handed the manager and the client, comes last and so is destroyed
// before them.
class PTZSheet : public MixerFixture {
protected:
    PTZSheet() {
        addPlainInputs(3);
        manager.configure(mixer.get());
    }
    QColor labelColour(int slot) const {
        return view.cameraLabel(slot)->palette().color(QPalette::WindowText);
    }
    // Slots whose row is marked ACTIVE.
    std::vector<int> marked() const {
        std::vector<int> out;
        // Slots count from 1. isHidden() reads the badge's own flag, so the answer holds while the
        // sheet itself is not shown; isVisible() would then be false for each badge.
        for (int n = 1; n <= 8; ++n)
            if (!view.activeBadge(n)->isHidden()) out.push_back(n);
        return out;
    }

    FakeVISCACamera camera;
    FakeServiceDiscovery discovery;
    PTZCameraManager manager{settings, camera.port()};
    DrovikPTZClient companion{scheduler, &discovery};
    PTZSettingsView view{manager, companion};
};

TEST_F(PTZSheet, EightRowsAndTheSpeedSourceWithTheCompanionNotFound) {
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(view.cameraLabel(n)->text(), QStringLiteral("Camera %1").arg(n));
        EXPECT_EQ(view.addressField(n)->placeholderText(), "IP address");
        EXPECT_EQ(view.addressField(n)->text(), "");
    }
    EXPECT_TRUE(marked().empty()) << "before any input has been on Preview";
    EXPECT_EQ(view.statusLabel()->text(), "Looking for Drovik\u2026");
    EXPECT_EQ(view.speedsLabel()->text(), "Pan 24 \u00B7 Tilt 23 \u00B7 Zoom 7");
    EXPECT_EQ(view.width(), PTZSettingsView::sheetWidth);
}

TEST_F(PTZSheet, TheCameraOnPreviewIsMarkedGreenAndActive) {
    mixer->setPreviewInputID(id("B"));
    EXPECT_EQ(marked(), std::vector<int>{2});
    EXPECT_EQ(labelColour(2), ConsolePalette::accentGreen());
    EXPECT_EQ(labelColour(1), ConsolePalette::secondaryText());
    mixer->setPreviewInputID(std::nullopt);
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(labelColour(2), ConsolePalette::secondaryText());
}

TEST_F(PTZSheet, TypingSavesAtOnceAndDoneConnects) {
    view.show();
    QTest::keyClicks(view.addressField(2), "127.0.0.1");
    // The stored list counts from 0, so slot 2 is entry 1. When the list is shorter, value(1)
    // gives an empty string, and the check fails without an out-of-range access.
    EXPECT_EQ(settings.value(PTZCameraManager::cameraIPsKey).toStringList().value(1), "127.0.0.1")
        << "saved while typing";
    EXPECT_EQ(manager.clientCount(), 0u) << "the connections wait for Done";
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
    ASSERT_NE(manager.client(2), nullptr);
    ASSERT_TRUE(camera.waitForPackets(1)) << "the new client's sequence reset";

    // Clearing the field and Done again removes the slot's client.
    view.show();
    // With the whole text selected, a single Backspace empties the field.
    view.addressField(2)->selectAll();
    QTest::keyClick(view.addressField(2), Qt::Key_Backspace);
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_EQ(manager.client(2), nullptr);
}

TEST_F(PTZSheet, TheSpeedLineFollowsTheCompanion) {
    FakeCompanion app;
    companion.start();
    QTcpSocket* peer = app.announceAndAccept(discovery, DrovikPTZClient::serviceType);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(waitFor([&] { return view.statusLabel()->text() == "Drovik connected"; }));
    // These speeds all differ from the 24, 23 and 7 shown at first, so the wait below cannot
    // succeed before the message has been applied.
    app.send(peer, "{\"v\":1,\"panSpeed\":10,\"tiltSpeed\":8,\"zoomSpeed\":4}\n");
    ASSERT_TRUE(waitFor([&] { return view.speedsLabel()->text() == "Pan 10 \u00B7 Tilt 8 \u00B7 Zoom 4"; }));
}
