/*
 * Checks that a fader's gain, its decibel readout and its travel position describe the same value,
 * and that the mouse edits the gain through that same scale. The first two tests run tables of
 * cases through the scale's static functions; the last sends mouse events to a shown widget and
 * counts the edits it signals.
 */
#include "ui/audio/VerticalFader.h"

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace kalmo;

TEST(VerticalFader, GainDecibelsPositionAndReadoutAgree) {
    struct Case {
        float gain;
        const char* readout;
        double position;
    };
    // Gains of zero and below have no decibel value, so they read as minus infinity at the bottom.
    // A gain of 0.5 is -6.02 dB, and 0.77 · (1 - 6.02 / 60) gives 0.6927. A gain of 10 would be
    // +20 dB but is held at the top; 0.0005, about -66 dB, is held at -60.0 and does not turn into
    // minus infinity.
    const Case cases[] = {
        {1.0f, "+0.0", 0.77},
        {0.0f, "-\u221E", 0.0},
        {-1.0f, "-\u221E", 0.0},
        {0.5f, "-6.0", 0.6927},
        {4.0f, "+12.0", 1.0},
        {10.0f, "+12.0", 1.0},
        {0.0005f, "-60.0", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        EXPECT_EQ(FaderScale::readout(c.gain), QString::fromUtf8(c.readout));
        EXPECT_NEAR(FaderScale::position(c.gain), c.position, 1e-4);
    }
}

TEST(VerticalFader, TravelPositionsGiveGains) {
    struct Case {
        double p;
        float gain;
        float tolerance;
    };
    const Case cases[] = {
        {0.0, 0.0f, 0.0f},                      // the bottom is silence, exactly
        {-0.1, 0.0f, 0.0f},
        {0.77, 1.0f, 0.0f},                     // the unity mark is unity, exactly
        {0.7, 0.5335f, 1e-3f},                  // about -5.45 dB
        {1.0, std::pow(10.0f, 0.6f), 1e-4f},    // +12 dB at the top
    };
    for (const Case& c : cases) EXPECT_NEAR(FaderScale::gainAt(c.p), c.gain, c.tolerance) << c.p;
}

TEST(VerticalFader, DraggingSetsTheGainFromThePointerAndADoubleClickResetsIt) {
    VerticalFader fader(1.0f);
    fader.show();
    EXPECT_NEAR(fader.thumbCentre(), 140 * 0.23, 1e-9) << "unity sits on the mark, 23 % from the top";
    QSignalSpy edited(&fader, &VerticalFader::gainEdited);
    const QRect track = fader.trackRect();
    const int x = track.center().x();
    // The pointer is 42 of the track's 140 pixels down, which leaves 98 / 140 = 0.7 of the travel
    // below it.
    QTest::mousePress(&fader, Qt::LeftButton, {}, QPoint(x, track.top() + 42));  // p = 0.7
    EXPECT_NEAR(fader.gain(), 0.5335f, 1e-3f);
    QTest::mouseMove(&fader, QPoint(x, track.top() + 140 + 30));  // past the bottom
    EXPECT_EQ(fader.gain(), 0.0f);
    EXPECT_EQ(fader.readoutText(), QStringLiteral("-\u221E"));
    QTest::mouseRelease(&fader, Qt::LeftButton, {}, QPoint(x, track.top() + 170));
    QTest::mouseDClick(&fader, Qt::LeftButton, {}, QPoint(x, 4));  // on the readout
    EXPECT_EQ(fader.gain(), 1.0f);
    ASSERT_GE(edited.count(), 3);
    EXPECT_EQ(edited.last().at(0).toFloat(), 1.0f);

    // The spy is emptied so that the counts below start from zero and leave out the drag above.
    edited.clear();
    fader.setGain(0.25f);
    EXPECT_EQ(edited.count(), 0) << "showing a gain is not an edit";
    QTest::mousePress(&fader, Qt::LeftButton, {}, QPoint(x, 2));
    EXPECT_EQ(edited.count(), 0) << "only the track takes a press";
}
