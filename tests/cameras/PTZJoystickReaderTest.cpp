/*
 * Drives a fake joystick through the reader and checks both what the reader decided and how many
 * commands the camera's client counted. A reading goes from the fake device to the reader, is
 * scaled over its range, becomes a pan/tilt or zoom decision, and is sent to the camera on Preview
 * if it differs from the last decision. The tests run the scheduler's pending work after a reading
 * or an unplugging and then look at the result. The later tests concern noise, several devices and
 * axes that rest at one end, where the reader must send no more than the operator's moves ask for.
 */
#include "cameras/CamerasFakes.h"
#include "cameras/DrovikPTZClient.h"
#include "cameras/PTZCameraManager.h"
#include "cameras/PTZJoystickReader.h"
#include "mixer/MixerFakes.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;
using Pan = VISCAIPClient::PanDirection;
using Tilt = VISCAIPClient::TiltDirection;
using Zoom = VISCAIPClient::ZoomDirection;

namespace {
// Usages on page 1, the page that at() puts into a reading.
constexpr std::uint32_t X = 0x30, Y = 0x31, Z = 0x32, Rx = 0x33, Rz = 0x35, Slider = 0x36;

// A reading of an axis with the range -1000 ... 1000, so value v/1000 is the position.
JoystickAxisValue at(std::uint32_t usage, double position) {
    // Rounding keeps 0.504 at 504 even if the product falls just short of it; cutting it off could
    // shift readings that lie close to a speed step.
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
        // The client's reset is waited for and cleared, so that packet lists in the tests begin
        // with the first joystick command.
        EXPECT_TRUE(camera.waitForPackets(1));
        camera.packets.clear();
        auto device = std::make_unique<FakeJoystickInput>();
        // Ownership of the device passes to the reader below; this plain pointer lets the test
        // move the stick and is for use while the reader lives.
        joystick = device.get();
        reader = std::make_unique<PTZJoystickReader>(scheduler, std::move(device));
        reader->setCameraManager(&manager);
        reader->start();
    }
    void move(std::uint32_t usage, double position, int device = 1) {
        joystick->move(device, at(usage, position));
        // Lets the reader act on the reading now, so that a test can check the decision and the
        // count right after the call.
        scheduler.runPending();
    }
    // Commands sent so far (the client counts every one).
    std::uint32_t sent() const { return manager.client(1)->sequenceNumber(); }

    FakeVISCACamera camera;
    PTZCameraManager manager{settings, camera.port()};
    FakeJoystickInput* joystick = nullptr;
    // Declared after the manager and so destroyed before it, since the reader is given a pointer
    // to the manager.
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
    // Speed is the larger deflection times the maximum, cut to a whole number: 0.5 * 24 = 12, and
    // 0.51 * 24 = 12.24 gives 12 again, so nothing is sent. With both axes moving the smaller
    // maximum, 23, applies. The centre has two edges: a resting axis starts to move at 0.12, but
    // one already moving goes on at 0.11 (2.64 gives 2) and has stopped at 0.09. The order of the
    // steps matters for that.
    const Step steps[] = {
        {"X full left, Y centred", X, -1.0, Pan::left, Tilt::stop, 24, true},
        {"X at 0.5", X, 0.5, Pan::right, Tilt::stop, 12, true},
        {"X at 0.51: same triple", X, 0.51, Pan::right, Tilt::stop, 12, false},
        {"X and Y full: the smaller maximum", Y, 1.0, Pan::right, Tilt::down, 23, true},
        {"X centred, Y still full", X, 0.0, Pan::stop, Tilt::down, 23, true},
        {"Y alone at -1", Y, -1.0, Pan::stop, Tilt::up, 23, true},
        {"back to centre: one stop", Y, 0.05, Pan::stop, Tilt::stop, 0, true},
        {"still centred: nothing", Y, -0.02, Pan::stop, Tilt::stop, 0, false},
        {"X at 0.11 is centred", X, 0.11, Pan::stop, Tilt::stop, 0, false},
        {"X at exactly 0.12 moves: 2.88 gives 2", X, 0.12, Pan::right, Tilt::stop, 2, true},
        {"X back at 0.11 still moves: within the hysteresis below the edge", X, 0.11, Pan::right, Tilt::stop, 2, false},
        {"X at 0.09 is centred", X, 0.09, Pan::stop, Tilt::stop, 0, true},
        {"Rx is stored but moves nothing", Rx, 1.0, Pan::stop, Tilt::stop, 0, false},
    };
    for (const Step& s : steps) {
        const std::uint32_t before = sent();
        move(s.usage, s.position);
        EXPECT_EQ(reader->lastPan(), s.pan) << s.name;
        EXPECT_EQ(reader->lastTilt(), s.tilt) << s.name;
        EXPECT_EQ(reader->lastPanTiltSpeed(), s.speed) << s.name;
        // Directions and speed go out together as one command, so a step adds one or none.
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
    // The zoom maximum is 7: 0.5 * 7 = 3.5 gives 3, and 0.3 * 7 = 2.1 gives 2. Z, Rz and the
    // slider can each drive zoom, and the axis moved last takes over: the slider turns it to wide
    // while Rz is still at 0.3.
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
    // The full speeds show in the bytes: 18 is 24 in hexadecimal for the pan, and the 7 in 27 is
    // the zoom speed. The stop is a command of its own with the next sequence number.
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

    // Full X alone gives the pan maximum, 10; with Y full as well the smaller of 10 and 8 counts.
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
    // The position is 2 * (value - minimum) / (maximum - minimum) - 1: 128 in 0 ... 255 gives 256
    // / 255 - 1 = 1/255, and 10 in -5 ... 5 gives 2.0, which is not clamped. Equal bounds would
    // divide by zero. The two ignored cases have usages that no other case reports, so a value
    // found there could come from nowhere else.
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

// The last decision is kept whether or not a camera got it. Camera 1 back on Preview therefore
// gets nothing for the same full left, while -0.5 changes the speed from 24 to 12 and is sent.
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
    // An axis plugged in at one end is measured from there over its whole travel of 2: the trigger
    // at 0.0 has gone half way, and 0.5 * 7 = 3.5 gives 3. The throttle at 0.98 is 0.01 of its
    // travel from rest and so counts as released. Z was not among the resting readings and keeps
    // its own value, -0.5.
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

// Without the device nothing holds an axis any more, so both decisions fall back to stop: one
// pan/tilt command and one zoom command, the 2 counted below.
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

// What two devices and a held stick send: each row's axes are first put where the
// operator holds them, then `then` follows (the noise of axes resting or held, about
// one step of an 8-bit axis either way, or a device or axis let go); the camera gets
// `commands` commands during `then` and ends with the rest of the row.
namespace {
constexpr std::uint32_t unplugged = 0;  // as a reading's usage: the device goes away

struct Reading {
    int device;
    std::uint32_t usage;
    double position;
};

struct HeldStickRow {
    const char* name;
    std::vector<Reading> before;
    std::vector<Reading> then;
    unsigned commands;
    Pan pan;
    Tilt tilt;
    int panTiltSpeed;
    Zoom zoom;
    int zoomSpeed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeldStickRow; a failure then shows the row's name instead of its raw bytes.
void PrintTo(const HeldStickRow& row, std::ostream* out) { *out << row.name; }

// Several noise rows sit on a boundary where a plain cut-off would flip: 0.504 * 24 = 12.1 gives
// 12 and 0.493 * 24 = 11.8 would give 11, yet the speed must stay 12 with no command. The throttle
// rests at 1.0, so 0.0 is half its travel: wide at 3. Letting go of the twist brings that back
// with one command. The second stick's -0.6 takes over from 0.8, and letting it go returns pan to
// 0.8 * 24 = 19.2, hence two commands.
const HeldStickRow heldStickRows[] = {
    {"ThrottleHeldTwistRestingWithNoise",
     {{1, Slider, 0.0}},
     {{1, Rz, 0.006}, {1, Rz, -0.004}, {1, Rz, 0.008}, {1, Rz, -0.007}, {1, Rz, 0.002}},
     0, Pan::stop, Tilt::stop, 0, Zoom::wide, 3},
    {"TwistHeldThrottleRestingWithNoise",
     {{1, Rz, 0.6}},
     {{1, Slider, 0.992}, {1, Slider, 1.0}, {1, Slider, 0.985}, {1, Slider, 0.996}},
     0, Pan::stop, Tilt::stop, 0, Zoom::tele, 4},
    {"TwistLetGoWhileTheThrottleHoldsHandsTheZoomBack",
     {{1, Slider, 0.0}, {1, Rz, 0.6}},
     {{1, Rz, 0.0}},
     1, Pan::stop, Tilt::stop, 0, Zoom::wide, 3},
    {"SecondPadIdleWithNoiseWhileTheFirstIsHeld",
     {{1, X, 0.8}, {1, Y, -0.4}, {1, Z, 0.6}},
     {{2, X, 0.007}, {2, Y, -0.005}, {2, Z, 0.004}, {2, X, -0.006}, {2, Y, 0.008}, {2, Z, -0.003}},
     0, Pan::right, Tilt::up, 18, Zoom::tele, 4},
    {"SecondPadUnpluggedWhileTheFirstIsHeld",
     {{1, X, 0.8}, {1, Z, 0.6}},
     {{2, unplugged, 0.0}},
     0, Pan::right, Tilt::stop, 19, Zoom::tele, 4},
    {"SecondStickMovedAndLetGoWhileTheFirstIsHeld",
     {{1, X, 0.8}},
     {{2, X, -0.6}, {2, X, 0.0}},
     2, Pan::right, Tilt::stop, 19, Zoom::stop, 0},
    {"StickRestingAtTheDeadZonesEdgeWithNoise",
     {{1, X, 0.121}},
     {{1, X, 0.113}, {1, X, 0.123}, {1, X, 0.115}, {1, X, 0.112}, {1, X, 0.124}, {1, X, 0.118}, {1, X, 0.114}},
     0, Pan::right, Tilt::stop, 2, Zoom::stop, 0},
    {"TwistRestingAtTheDeadZonesEdgeWithNoise",
     {{1, Rz, -0.123}},
     {{1, Rz, -0.116}, {1, Rz, -0.125}, {1, Rz, -0.112}, {1, Rz, -0.121}, {1, Rz, -0.117}},
     0, Pan::stop, Tilt::stop, 0, Zoom::wide, 0},
    {"StickHeldAtAPanSpeedStepWithNoise",
     {{1, X, 0.504}},
     {{1, X, 0.496}, {1, X, 0.507}, {1, X, 0.493}, {1, X, 0.501}, {1, X, 0.495}, {1, X, 0.506}},
     0, Pan::right, Tilt::stop, 12, Zoom::stop, 0},
    {"StickHeldAtATiltSpeedStepWithNoise",
     {{1, Y, -0.742}},
     {{1, Y, -0.736}, {1, Y, -0.744}, {1, Y, -0.733}, {1, Y, -0.740}, {1, Y, -0.735}},
     0, Pan::stop, Tilt::up, 17, Zoom::stop, 0},
    {"ZoomHeldAtASpeedStepWithNoise",
     {{1, Z, 0.432}},
     {{1, Z, 0.424}, {1, Z, 0.435}, {1, Z, 0.421}, {1, Z, 0.430}, {1, Z, 0.426}},
     0, Pan::stop, Tilt::stop, 0, Zoom::tele, 3},
};
} // namespace

class HeldStick : public Joystick, public testing::WithParamInterface<HeldStickRow> {
protected:
    // Plays either half of a row. Pending work runs after each reading, so that noise cannot hide
    // behind a later reading that undoes it.
    void play(const std::vector<Reading>& readings) {
        for (const Reading& r : readings) {
            if (r.usage == unplugged) {
                joystick->unplug(r.device);
                scheduler.runPending();
            } else {
                move(r.usage, r.position, r.device);
            }
        }
    }
};

TEST_P(HeldStick, SendsOnlyWhatTheOperatorAsksFor) {
    const HeldStickRow& row = GetParam();
    // A flight stick whose throttle (slider) rests at its maximum and whose twist (Rz)
    // rests centred, and a game pad, both at rest.
    joystick->plug(1, {at(X, 0.0), at(Y, 0.0), at(Rz, 0.0), at(Slider, 1.0)});
    // Both devices report where their axes rest before any reading is played, because the reader
    // measures an axis that rests at one end from that end.
    joystick->plug(2, {at(X, 0.0), at(Y, 0.0), at(Z, 0.0)});
    play(row.before);
    // Counted from here, so the commands that brought the axes into place are left out.
    const std::uint32_t before = sent();
    play(row.then);
    EXPECT_EQ(sent() - before, row.commands);
    EXPECT_EQ(reader->lastPan(), row.pan);
    EXPECT_EQ(reader->lastTilt(), row.tilt);
    EXPECT_EQ(reader->lastPanTiltSpeed(), row.panTiltSpeed);
    EXPECT_EQ(reader->lastZoom(), row.zoom);
    EXPECT_EQ(reader->lastZoomSpeed(), row.zoomSpeed);
    // The client's own state must agree with the reader's decision. Zooming wide at speed 0, as
    // the twist at the dead zone's edge does (0.123 * 7 = 0.86), still counts as moving, since its
    // direction is not stop.
    EXPECT_EQ(manager.client(1)->isPanTiltMoving(), row.pan != Pan::stop || row.tilt != Tilt::stop);
    EXPECT_EQ(manager.client(1)->isZoomMoving(), row.zoom != Zoom::stop);
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Joystick, HeldStick, testing::ValuesIn(heldStickRows),
                         [](const testing::TestParamInfo<HeldStickRow>& info) { return std::string(info.param.name); });

// One clean stick pushed slowly (0.004 a reading) from centre to the end and back, each
// way: every speed on the way out and back, in order, once each, then one stop.
TEST_F(Joystick, ACleanStickSweptOutAndBackSendsEachSpeedOnceAndOneStop) {
    struct Axis {
        const char* name;
        std::uint32_t usage;
        int lowest;  // at the dead zone's edge
        int highest;
        std::function<int()> side;  // -1, 0 or +1, as the last command goes
        std::function<int()> speed;
    };
    // The lowest speeds come from the edge at 0.12: 0.12 * 24 = 2.88 and 0.12 * 23 = 2.76 both
    // give 2, and 0.12 * 7 = 0.84 gives 0. Zoom therefore has a moving speed of 0, which side()
    // tells from a stop.
    const Axis axes[] = {
        {"pan", X, 2, 24,
         [&] { return reader->lastPan() == Pan::left ? -1 : reader->lastPan() == Pan::right ? 1 : 0; },
         [&] { return int(reader->lastPanTiltSpeed()); }},
        {"tilt", Y, 2, 23,
         [&] { return reader->lastTilt() == Tilt::up ? -1 : reader->lastTilt() == Tilt::down ? 1 : 0; },
         [&] { return int(reader->lastPanTiltSpeed()); }},
        {"zoom", Z, 0, 7,
         [&] { return reader->lastZoom() == Zoom::wide ? -1 : reader->lastZoom() == Zoom::tele ? 1 : 0; },
         [&] { return int(reader->lastZoomSpeed()); }},
    };
    for (const Axis& axis : axes) {
        for (const int way : {1, -1}) {
            // Up from the lowest speed, down again without repeating the highest, then the stop:
            // 23 + 22 + 1 = 46 commands for pan and 8 + 7 + 1 = 16 for zoom.
            std::vector<std::pair<int, int>> expected;
            for (int k = axis.lowest; k <= axis.highest; ++k) expected.push_back({way, k});
            for (int k = axis.highest - 1; k >= axis.lowest; --k) expected.push_back({way, k});
            expected.push_back({0, 0});

            std::vector<std::pair<int, int>> commands;
            // The 501 readings climb from 0 to full deflection at step 0 and return to 0, so an
            // axis is back at rest before the next pass begins.
            for (int step = -250; step <= 250; ++step) {
                const double position = way * (250 - std::abs(step)) / 250.0;
                const std::uint32_t before = sent();
                move(axis.usage, position);
                // The reader's last decision stays readable between commands, so it is recorded
                // just when the client's count has changed; a repeated command would appear as a
                // duplicate entry.
                if (sent() != before) commands.push_back({axis.side(), axis.speed()});
            }
            EXPECT_EQ(commands, expected) << axis.name << (way > 0 ? " out one way" : " out the other way");
        }
    }
}

TEST(JoystickStart, AFailedOpenLogsAndALaterStartTriesAgain) {
    ManualScheduler scheduler;
    auto device = std::make_unique<FakeJoystickInput>();
    FakeJoystickInput* fake = device.get();
    // Any value but 0 makes the fake's open() fail and keep no handlers. Setting it back to 0 lets
    // the second start() succeed, and the third finds the reader open, which leaves two calls in
    // all.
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
