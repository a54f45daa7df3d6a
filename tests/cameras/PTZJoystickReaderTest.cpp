#include "cameras/CamerasFakes.h"
#include "cameras/DrovikPTZClient.h"
#include "cameras/PTZCameraManager.h"
#include "cameras/PTZJoystickReader.h"
#include "mixer/MixerFakes.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;
using Pan = VISCAIPClient::PanDirection;
using Tilt = VISCAIPClient::TiltDirection;
using Zoom = VISCAIPClient::ZoomDirection;

namespace {
constexpr std::uint32_t X = 0x30, Y = 0x31, Z = 0x32, Rx = 0x33, Rz = 0x35, Slider = 0x36;

// A reading of an axis with the range -1000 ... 1000, so value v/1000 is the position.
JoystickAxisValue at(std::uint32_t usage, double position) {
    return {1, usage, int(std::lround(position * 1000)), -1000, 1000};
}
} // namespace

// A joystick on a fake device, steering camera 1 (on Preview) of a loopback camera.
class Joystick : public MixerFixture {
protected:
    Joystick() {
        addPlainInputs(2);
        manager.setCameraIPs({"127.0.0.1"});
        manager.reconnect();
        manager.configure(mixer.get());
        mixer->setPreviewInputID(id("A"));
        EXPECT_TRUE(camera.waitForPackets(1));
        camera.packets.clear();
        auto device = std::make_unique<FakeJoystickInput>();
        joystick = device.get();
        reader = std::make_unique<PTZJoystickReader>(scheduler, std::move(device));
        reader->setCameraManager(&manager);
        reader->start();
    }
    void move(std::uint32_t usage, double position) {
        joystick->move(1, at(usage, position));
        scheduler.runPending();
    }
    // Commands sent so far (the client counts every one).
    std::uint32_t sent() const { return manager.client(1)->sequenceNumber(); }

    FakeVISCACamera camera;
    PTZCameraManager manager{settings, camera.port()};
    FakeJoystickInput* joystick = nullptr;
    std::unique_ptr<PTZJoystickReader> reader;
};

TEST_F(Joystick, PanTiltDecisionTable) {
    struct Step {
        const char* name;
        std::uint32_t usage;
        double position;
        Pan pan;
        Tilt tilt;
        int speed;
        bool sends;
    };
    const Step steps[] = {
        {"X full left, Y centred", X, -1.0, Pan::left, Tilt::stop, 24, true},
        {"X at 0.5", X, 0.5, Pan::right, Tilt::stop, 12, true},
        {"X at 0.51: same triple", X, 0.51, Pan::right, Tilt::stop, 12, false},
        {"X and Y full: the smaller maximum", Y, 1.0, Pan::right, Tilt::down, 23, true},
        {"X centred, Y still full", X, 0.0, Pan::stop, Tilt::down, 23, true},
        {"Y alone at -1", Y, -1.0, Pan::stop, Tilt::up, 23, true},
        {"back to centre: one stop", Y, 0.05, Pan::stop, Tilt::stop, 0, true},
        {"still centred: nothing", Y, -0.02, Pan::stop, Tilt::stop, 0, false},
        {"X at exactly 0.12 moves: 2.88 gives 2", X, 0.12, Pan::right, Tilt::stop, 2, true},
        {"X at 0.11 is centred", X, 0.11, Pan::stop, Tilt::stop, 0, true},
        {"Rx is stored but moves nothing", Rx, 1.0, Pan::stop, Tilt::stop, 0, false},
    };
    for (const Step& s : steps) {
        const std::uint32_t before = sent();
        move(s.usage, s.position);
        EXPECT_EQ(reader->lastPan(), s.pan) << s.name;
        EXPECT_EQ(reader->lastTilt(), s.tilt) << s.name;
        EXPECT_EQ(reader->lastPanTiltSpeed(), s.speed) << s.name;
        EXPECT_EQ(sent() - before, s.sends ? 1u : 0u) << s.name;
    }
    EXPECT_EQ(reader->axisValue(Rx), 1.0);
}

TEST_F(Joystick, ZoomDecisionTable) {
    struct Step {
        const char* name;
        std::uint32_t usage;
        double position;
        Zoom zoom;
        int speed;
        bool sends;
    };
    const Step steps[] = {
        {"Z at 0.5: tele 3", Z, 0.5, Zoom::tele, 3, true},
        {"Z at -1: wide 7", Z, -1.0, Zoom::wide, 7, true},
        {"Z at 0.05: stop", Z, 0.05, Zoom::stop, 0, true},
        {"Rz drives zoom with its own value", Rz, 0.3, Zoom::tele, 2, true},
        {"slider likewise", Slider, -0.3, Zoom::wide, 2, true},
        {"the same decision again sends nothing", Slider, -0.31, Zoom::wide, 2, false},
    };
    for (const Step& s : steps) {
        const std::uint32_t before = sent();
        move(s.usage, s.position);
        EXPECT_EQ(reader->lastZoom(), s.zoom) << s.name;
        EXPECT_EQ(reader->lastZoomSpeed(), s.speed) << s.name;
        EXPECT_EQ(sent() - before, s.sends ? 1u : 0u) << s.name;
    }
}

TEST_F(Joystick, CommandsOnTheWireFollowTheStick) {
    move(X, -1.0);
    move(Z, 1.0);
    move(X, 0.0);
    ASSERT_TRUE(camera.waitForPackets(3));
    EXPECT_EQ(camera.packetTexts(), (std::vector<QString>{
                                        "01 00 00 09 00 00 00 00 81 01 06 01 18 00 01 03 FF",
                                        "01 00 00 06 00 00 00 01 81 01 04 07 27 FF",
                                        "01 00 00 09 00 00 00 02 81 01 06 01 00 00 03 03 FF",
                                    }));
}

TEST_F(Joystick, CompanionMaximaBoundTheSpeeds) {
    FakeServiceDiscovery discovery;
    DrovikPTZClient companion(scheduler, &discovery);
    reader->setSpeedSync(&companion);
    FakeCompanion app;
    companion.start();
    QTcpSocket* peer = app.announceAndAccept(discovery, DrovikPTZClient::serviceType);
    ASSERT_TRUE(peer);
    app.send(peer, "{\"v\":1,\"panSpeed\":10,\"tiltSpeed\":8,\"zoomSpeed\":4}\n");
    ASSERT_TRUE(waitFor([&] { return companion.zoomSpeedMax() == 4; }));

    move(X, 1.0);
    EXPECT_EQ(reader->lastPanTiltSpeed(), 10);
    move(Y, 1.0);
    EXPECT_EQ(reader->lastPanTiltSpeed(), 8);
    move(Z, 1.0);
    EXPECT_EQ(reader->lastZoomSpeed(), 4);
}

TEST_F(Joystick, NormalisesOverTheLogicalRangeAndIgnoresWhatItCannotUse) {
    struct Case {
        const char* name;
        JoystickAxisValue value;
        std::optional<double> stored;
    };
    const Case cases[] = {
        {"0 ... 255 reporting 128 is about centred", {1, 0x30, 128, 0, 255}, 1.0 / 255.0},
        {"at the minimum", {1, 0x30, -5, -5, 5}, -1.0},
        {"beyond the range is used as it is", {1, 0x30, 10, -5, 5}, 2.0},
        {"maximum equal to minimum is ignored", {1, 0x34, 4, 4, 4}, std::nullopt},
        {"another usage page is ignored", {9, 0x37, 1, 0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        joystick->move(1, c.value);
        scheduler.runPending();
        const auto stored = reader->axisValue(c.value.usage);
        if (c.stored) {
            ASSERT_TRUE(stored) << c.name;
            EXPECT_NEAR(*stored, *c.stored, 1e-9) << c.name;
        } else {
            EXPECT_FALSE(stored) << c.name;
        }
    }
    EXPECT_EQ(reader->lastPan(), Pan::right) << "the last X reading, 2.0, pans right";
}

TEST_F(Joystick, WithoutAnActiveCameraNothingIsSentAndANewCameraWaitsForTheNextChange) {
    mixer->setPreviewInputID(std::nullopt);
    move(X, -1.0);
    EXPECT_EQ(sent(), 0u);
    EXPECT_EQ(reader->lastPan(), Pan::left) << "the decision is remembered all the same";
    mixer->setPreviewInputID(id("A"));
    move(X, -1.0);  // the same decision
    EXPECT_EQ(sent(), 0u);
    move(X, -0.5);
    EXPECT_EQ(sent(), 1u);
}

TEST_F(Joystick, AThrottleOrTriggerRestingAtOneEndDoesNotZoom) {
    // A game pad whose trigger (Rz) rests at its minimum and whose throttle (slider)
    // rests at its maximum, sticks centred.
    joystick->plug(1, {at(X, 0.0), at(Y, 0.0), at(Rz, -1.0), at(Slider, 1.0)});
    struct Step {
        const char* name;
        std::uint32_t usage;
        double position;
        Zoom zoom;
        int speed;
    };
    const Step steps[] = {
        {"trigger at rest", Rz, -1.0, Zoom::stop, 0},
        {"trigger half pressed: tele over half its travel", Rz, 0.0, Zoom::tele, 3},
        {"trigger fully pressed", Rz, 1.0, Zoom::tele, 7},
        {"trigger released", Rz, -1.0, Zoom::stop, 0},
        {"throttle at rest", Slider, 1.0, Zoom::stop, 0},
        {"throttle pulled all the way", Slider, -1.0, Zoom::wide, 7},
        {"throttle back at rest", Slider, 0.98, Zoom::stop, 0},
        {"a centred axis keeps its own value", Z, -0.5, Zoom::wide, 3},
    };
    for (const Step& s : steps) {
        move(s.usage, s.position);
        EXPECT_EQ(reader->lastZoom(), s.zoom) << s.name;
        EXPECT_EQ(reader->lastZoomSpeed(), s.speed) << s.name;
    }
}

TEST_F(Joystick, AnUnpluggedStickStopsTheCamera) {
    joystick->plug(1, {at(X, 0.0), at(Y, 0.0), at(Z, 0.0)});
    move(X, 1.0);
    move(Z, 0.8);
    const std::uint32_t before = sent();
    joystick->unplug(1);
    scheduler.runPending();
    EXPECT_EQ(reader->lastPan(), Pan::stop);
    EXPECT_EQ(reader->lastZoom(), Zoom::stop);
    EXPECT_EQ(sent() - before, 2u);
    EXPECT_FALSE(manager.client(1)->isPanTiltMoving());
    EXPECT_FALSE(manager.client(1)->isZoomMoving());
}

TEST(JoystickStart, AFailedOpenLogsAndALaterStartTriesAgain) {
    ManualScheduler scheduler;
    auto device = std::make_unique<FakeJoystickInput>();
    FakeJoystickInput* fake = device.get();
    fake->failWith = 13;
    PTZJoystickReader reader(scheduler, std::move(device));
    reader.start();
    EXPECT_FALSE(reader.isOpen());
    fake->failWith = 0;
    reader.start();
    EXPECT_TRUE(reader.isOpen());
    reader.start();
    EXPECT_EQ(fake->openCalls, 2) << "an open reader does not open again";
}
