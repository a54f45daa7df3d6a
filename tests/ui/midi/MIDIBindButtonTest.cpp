/*
 * Checks the MIDI learn button in two steps: first the look() function, which turns a label and
 * the learning and bound states into a caption, a fill and a text colour, then a real button that
 * takes the same states through setState() and paints the result.
 */
#include "ui/midi/MIDIBindButton.h"
#include "ui/style/ConsolePalette.h"

#include <QImage>
#include <gtest/gtest.h>

namespace kalmo {
namespace {

TEST(MIDIBindButton, LooksTable) {
    using P = ConsolePalette;
    const QColor white(Qt::white);
    struct Case {
        const char* what;
        // With a label the button keeps that text except while learning; without one the caption
        // itself tells the state.
        std::optional<QString> label;
        bool learning, bound;
        QColor boundColor;
        MIDIBindButton::Look look;
    };
    // Learning is decided first, then bound, then unbound: DSK1 with both flags set gives the
    // ellipsis, not its own caption. boundColor shows only in rows that are bound and not
    // learning.
    const Case cases[] = {
        {"Direct unbound", QStringLiteral("Direct"), false, false, P::programRed(),
         {"Direct", P::insetBackground(), P::secondaryText()}},
        {"Direct learning", QStringLiteral("Direct"), true, false, P::programRed(), {"\u2026", P::accentPurple(), white}},
        {"Direct bound", QStringLiteral("Direct"), false, true, P::programRed(), {"Direct", P::programRed(), white}},
        {"DSK1 bound: purple like learning, told apart by the caption", QStringLiteral("DSK1"), false, true,
         P::accentPurple(), {"DSK1", P::accentPurple(), white}},
        {"learning wins over bound", QStringLiteral("DSK1"), true, true, P::accentPurple(),
         {"\u2026", P::accentPurple(), white}},
        {"action unbound", std::nullopt, false, false, P::accentGreen(), {"Learn", P::insetBackground(), P::secondaryText()}},
        {"action learning", std::nullopt, true, false, P::accentGreen(), {"Waiting\u2026", P::accentPurple(), white}},
        {"action bound", std::nullopt, false, true, P::accentGreen(), {"Bound", P::accentGreen(), white}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MIDIBindButton::look(c.label, c.learning, c.bound, c.boundColor), c.look) << c.what;
}

TEST(MIDIBindButton, PaintsItsFillAndGrowsWithItsCaption) {
    MIDIBindButton button(std::nullopt, ConsolePalette::accentGreen());
    const int unboundWidth = button.sizeHint().width();
    button.setState(true, false);
    EXPECT_EQ(button.text(), QStringLiteral("Waiting\u2026"));
    EXPECT_GT(button.sizeHint().width(), unboundWidth);
    button.setState(false, true);
    // The hint is asked for again after the change to Bound, because it varies with the caption.
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    // Black goes down first so that a pixel the button left unpainted cannot pass for the bound
    // fill.
    image.fill(Qt::black);
    button.render(&image);
    // Just inside the border, left of the symbol: the bound fill.
    EXPECT_EQ(image.pixelColor(3, image.height() / 2).rgb(), ConsolePalette::accentGreen().rgb());
}

} // namespace
} // namespace kalmo
