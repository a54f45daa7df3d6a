/*
 * Checks the meter's arithmetic first and its painting afterwards, then the look and click
 * behaviour of the toggle chip. Colour, lighting and geometry come from free functions that need
 * no widget, and the two string helpers turn a whole row of segments into text, so that one
 * comparison covers every segment and a failure shows the full pattern. The drawing tests grab the
 * widget and read single pixels.
 */
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/style/SystemColors.h"
#include "ui/style/ToggleChip.h"

#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kalmo;

namespace {
// "g", "y" or "r" per segment, segment 0 first.
std::string colours(int count) {
    // A count of zero never enters the loop and gives an empty string.
    std::string s;
    for (int i = 0; i < count; ++i) {
        switch (meterSegmentColor(i, count)) {
        case MeterSegmentColor::green: s += 'g'; break;
        case MeterSegmentColor::yellow: s += 'y'; break;
        case MeterSegmentColor::red: s += 'r'; break;
        }
    }
    return s;
}
// "1" for a lit segment, "0" for an unlit one.
std::string lit(int count, float level) {
    std::string s;
    for (int i = 0; i < count; ++i) s += meterSegmentLit(i, count, level) ? '1' : '0';
    return s;
}
} // namespace

TEST(MiniVUMeter, SegmentColoursByPosition) {
    // A segment's position is its index over count - 1, so the ends are 0 and 1. With 8 segments,
    // index 4 is at 4/7 = 0.57 (green), 5 at 0.71 (yellow) and 6 at 0.86 (red).
    EXPECT_EQ(colours(8), "gggggyrr");
    EXPECT_EQ(colours(12), "ggggggggyyrr");
    // 13/20 is exactly 0.65 and 17/20 exactly 0.85: both stay in the lower band.
    const std::string c21 = colours(21);
    EXPECT_EQ(c21, "gggggggggggggg" "yyyy" "rrr");
    EXPECT_EQ(c21[13], 'g');
    EXPECT_EQ(c21[17], 'y');
    // Here count - 1 is zero, so the position cannot be computed and green is expected.
    EXPECT_EQ(colours(1), "g") << "a lone segment has no position";
    EXPECT_EQ(colours(0), "");
    EXPECT_EQ(meterSegmentQColor(MeterSegmentColor::green), ConsolePalette::accentGreen());
    EXPECT_EQ(meterSegmentQColor(MeterSegmentColor::yellow), SystemColors::yellow()) << "the shared signal yellow";
    EXPECT_EQ(meterSegmentQColor(MeterSegmentColor::red), SystemColors::red()) << "the shared signal red";
}

TEST(MiniVUMeter, SegmentsLightAtTheirThreshold) {
    struct Case {
        int count;
        float level;
        const char* expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Segment i lights once the level reaches (i + 1) / count. With 8 segments the second needs
    // 2/8 = 0.25, so 0.2499 lights one. Levels beyond 0 to 1 act like the nearest end, and NaN
    // lights nothing.
    const Case cases[] = {
        {8, 0.0f, "00000000"},
        {8, 0.25f, "11000000"},      // the threshold itself lights
        {8, 0.2499f, "10000000"},
        {8, 0.125f, "10000000"},
        {8, 1.0f, "11111111"},
        {8, 3.0f, "11111111"},
        {8, -1.0f, "00000000"},
        {8, nan, "00000000"},
        {1, 0.99f, "0"},
        {1, 1.0f, "1"},
        {12, 0.5f, "111111000000"},
        {0, 1.0f, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lit(c.count, c.level), c.expected) << c.count << " @ " << c.level;
    EXPECT_EQ(meterSegmentOpacity(0, 8, 1.0f), 1.0);
    EXPECT_EQ(meterSegmentOpacity(7, 8, 0.5f), 0.15);
}

TEST(MiniVUMeter, SegmentGeometryFollowsOrientation) {
    // Eight segments with gaps of 2 fill the length: 78 - 7 * 2 = 64, or 8 each, so starts lie 10
    // apart. The thickness of 4 is centred across the 10, which leaves 3 above.
    const auto h = meterSegmentRects(QSizeF(78, 10), 8, Qt::Horizontal, 4);
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h[0], QRectF(0, 3, 8, 4));
    EXPECT_EQ(h[1], QRectF(10, 3, 8, 4));
    EXPECT_EQ(h[7].right(), 78);

    // Vertical: segment 0 (green) at the bottom, the red ones at the top.
    const auto v = meterSegmentRects(QSizeF(6, 78), 8, Qt::Vertical, 4);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0], QRectF(1, 70, 4, 8));
    EXPECT_EQ(v[7], QRectF(1, 0, 4, 8));
    EXPECT_TRUE(meterSegmentRects(QSizeF(50, 10), 0, Qt::Horizontal, 4).empty());
    EXPECT_TRUE(meterSegmentRects(QSizeF(50, 10), -3, Qt::Horizontal, 4).empty());
}

TEST(MiniVUMeter, DrawsLitAndFaintSegments) {
    // At 0.5 the first of two segments is exactly at its threshold of 1/2, while the second needs
    // 1.0. Each is (42 - 2) / 2 = 20 wide.
    MiniVUMeter meter(0.5f, 2, Qt::Horizontal, 10);
    meter.resize(42, 10);
    const QImage image = meter.grab().toImage();
    // Segment 0 (green, lit) spans 0..20, segment 1 (red, faint) 22..42.
    const QColor left = image.pixelColor(10, 5);
    const QColor right = image.pixelColor(32, 5);
    EXPECT_EQ(left.rgb(), ConsolePalette::accentGreen().rgb());
    // The unlit red segment is red at 0.15 over what lies behind the meter (the gap).
    const QColor behind = image.pixelColor(21, 5);
    const QColor red = SystemColors::red();
    // Blending is checked per channel against the gap's own colour, so the test does not depend on
    // the background; the 2 allows for rounding.
    EXPECT_NEAR(right.red(), 0.15 * red.red() + 0.85 * behind.red(), 2);
    EXPECT_NEAR(right.green(), 0.15 * red.green() + 0.85 * behind.green(), 2);
    EXPECT_NEAR(right.blue(), 0.15 * red.blue() + 0.85 * behind.blue(), 2);
}

TEST(ToggleChip, LookFollowsActiveAndClicksOnlyRunTheAction) {
    int clicks = 0;
    ToggleChip chip("M", false, ConsolePalette::programRed(), [&] { ++clicks; });
    EXPECT_EQ(chip.textColor(), ConsolePalette::secondaryText());
    EXPECT_EQ(chip.fillColor(), ConsolePalette::insetBackground());
    chip.resize(60, chip.sizeHint().height());
    // The margin above the text takes the click as well.
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(2, 1));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(chip.isActive()) << "the owner sets the state, not the click";
    chip.setActive(true);
    EXPECT_EQ(chip.textColor(), QColor(Qt::white));
    EXPECT_EQ(chip.fillColor(), ConsolePalette::programRed());
    const QImage image = chip.grab().toImage();
    // Read near the left edge at mid-height, away from the one-letter label, to get the plain
    // fill.
    EXPECT_EQ(image.pixelColor(8, chip.height() / 2).rgb(), ConsolePalette::programRed().rgb());
    EXPECT_EQ(chip.labelFont().pixelSize(), 10) << "sized in layout units, not points";
    EXPECT_TRUE(chip.labelFont().bold());
    EXPECT_EQ(chip.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}
