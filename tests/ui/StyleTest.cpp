/*
 * Pins down the console style: the palette's colours, a button's texts, fills and clicks in its
 * states, the wordmark's gradient and the lookup of symbol icons. What a class reports about
 * itself is compared directly; the gradient, a button's fill and the icons are also drawn into
 * images and judged by their pixels. The tests share no fixture, so each one builds the widgets it
 * needs.
 */
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace kalmo;

TEST(ConsoleStyle, PaletteColoursAreTheFixedSRGBValues) {
    struct Case {
        const char* name;
        const QColor& colour;
        double r, g, b;
    };
    const Case cases[] = {
        {"windowBackground", ConsolePalette::windowBackground(), 0.055, 0.043, 0.086},
        {"panelBackground", ConsolePalette::panelBackground(), 0.086, 0.07, 0.125},
        {"panelBorder", ConsolePalette::panelBorder(), 0.3, 0.26, 0.38},
        {"secondaryText", ConsolePalette::secondaryText(), 0.67, 0.64, 0.73},
        {"accentGreen", ConsolePalette::accentGreen(), 0.11, 0.776, 0.541},
        {"insetBackground", ConsolePalette::insetBackground(), 0.045, 0.035, 0.065},
        {"buttonFill", ConsolePalette::buttonFill(), 0.165, 0.14, 0.22},
        {"accentPurple", ConsolePalette::accentPurple(), 0.525, 0.373, 0.847},
        {"brandGreen", ConsolePalette::brandGreen(), 0.11, 0.776, 0.541},
        {"programRed", ConsolePalette::programRed(), 0.86, 0.2, 0.24},
    };
    for (const auto& c : cases) {
        // QColor keeps 16 bits a channel, so a value may be off by a tiny step, well within
        // 0.0001. Rounding to 8 bits would fail: 0.043 would become 11/255, about 0.04314.
        EXPECT_NEAR(c.colour.redF(), c.r, 1e-4) << c.name;
        EXPECT_NEAR(c.colour.greenF(), c.g, 1e-4) << c.name;
        EXPECT_NEAR(c.colour.blueF(), c.b, 1e-4) << c.name;
        EXPECT_EQ(c.colour.alphaF(), 1.0) << c.name;
    }
    // Compares addresses, so both names must return a reference to one object; for accentGreen
    // equal values are enough.
    EXPECT_EQ(&ConsolePalette::previewGreen(), &ConsolePalette::brandGreen()) << "the same constant";
    EXPECT_EQ(ConsolePalette::accentGreen(), ConsolePalette::brandGreen());
    const QGradientStops& stops = ConsolePalette::brandGradientStops();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops[0], qMakePair(0.0, ConsolePalette::accentPurple()));
    EXPECT_EQ(stops[1], qMakePair(1.0, ConsolePalette::brandGreen()));
}

TEST(ConsoleStyle, ButtonLooksFollowActiveAndDisabled) {
    int clicks = 0;
    ConsoleButton idle("Done", false, false, [&] { ++clicks; });
    ConsoleButton active("Done", true, false, [&] { ++clicks; });
    ConsoleButton both("Done", true, true, [&] { ++clicks; });
    EXPECT_EQ(idle.text(), "DONE");
    EXPECT_EQ(idle.fillColor(), ConsolePalette::insetBackground());
    EXPECT_EQ(idle.captionColor(), ConsolePalette::secondaryText());
    EXPECT_EQ(active.fillColor(), ConsolePalette::buttonFill());
    EXPECT_EQ(active.captionColor(), QColor(Qt::white));
    EXPECT_EQ(both.fillColor(), ConsolePalette::buttonFill()) << "disabled keeps the active fill";
    // Being disabled decides the caption even on an active button: the secondary text colour at 35
    // % opacity, not white.
    QColor dim = ConsolePalette::secondaryText();
    dim.setAlphaF(0.35f);
    EXPECT_EQ(both.captionColor(), dim);

    // A click beside the caption, inside the border, runs the action; disabled ones don't.
    for (ConsoleButton* b : {&idle, &both}) {
        // Widened to 300 so that a point 5 pixels from the left edge lies clear of the caption.
        // The idle button adds one click and the disabled one none, which leaves the total at 1.
        b->resize(300, b->sizeHint().height());
        b->show();
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(5, b->height() / 2));
    }
    EXPECT_EQ(clicks, 1);

    // Disabled by its parent too.
    QWidget parent;
    // Its own disabled argument is false, so only the parent's state can stop the click. The
    // parent deletes it at the end of the test.
    auto* child = new ConsoleButton("Go", false, false, [&] { ++clicks; }, &parent);
    parent.setEnabled(false);
    parent.show();
    QTest::mouseClick(child, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // The fill shows in a grab.
    const QImage shot = active.grab().toImage();
    // rgb() brings both sides to 8 bits a channel, so the finer value stored in the palette cannot
    // cause a mismatch.
    EXPECT_EQ(shot.pixelColor(active.width() - 6, 4).rgb(), ConsolePalette::buttonFill().rgb());
}

TEST(ConsoleStyle, WordmarkKeepsItsCaseAndRunsPurpleToGreen) {
    BrandWordmark mark("kalmo", 40);
    EXPECT_EQ(mark.text(), "kalmo");
    mark.resize(mark.sizeHint());
    QImage shot(mark.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    mark.render(&shot);
    // The reddest opaque pixel lies left of the greenest one.
    int purpleX = -1, greenX = -1;
    // The scores are channel differences. The purple end has more blue than green, 0.847 - 0.373 =
    // 0.474; the green end has more green than blue, 0.776 - 0.541 = 0.235. Both start at -1,
    // below the 0 that a grey pixel scores.
    double bestPurple = -1, bestGreen = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Pixels at the soft edges of letters are blended and would blur the comparison, so
            // only nearly opaque ones count.
            if (c.alpha() < 250) continue;
            // The comma makes both assignments one statement under the if, so the score and its
            // position change together.
            if (c.blueF() - c.greenF() > bestPurple) bestPurple = c.blueF() - c.greenF(), purpleX = x;
            if (c.greenF() - c.blueF() > bestGreen) bestGreen = c.greenF() - c.blueF(), greenX = x;
        }
    // Still -1 would mean that no nearly opaque pixel was found, and comparing the positions would
    // prove nothing.
    ASSERT_GE(purpleX, 0);
    ASSERT_GE(greenX, 0);
    EXPECT_LT(purpleX, greenX);
    EXPECT_EQ(mark.wordmarkFont().letterSpacing(), BrandWordmark::letterSpacing);
}

TEST(ConsoleStyle, SymbolsAreFoundByName) {
    for (const char* name : {"play.fill", "pause.fill", "stop.fill", "record.circle", "xmark.circle.fill"}) {
        EXPECT_TRUE(hasSymbol(name)) << name;
        const QPixmap pm = symbolIcon(name).pixmap(24, 24);
        ASSERT_FALSE(pm.isNull()) << name;
        const QImage img = pm.toImage();
        // A pixmap can be non-null and yet blank, so one visible pixel is asked for; both loops
        // stop at the first.
        bool drawn = false;
        for (int y = 0; y < img.height() && !drawn; ++y)
            for (int x = 0; x < img.width() && !drawn; ++x) drawn = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name << " renders";
    }
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
    // A name is not taken as a path: this one is refused although it ends in a known symbol's
    // name.
    EXPECT_FALSE(hasSymbol("../symbols/play.fill"));
}
