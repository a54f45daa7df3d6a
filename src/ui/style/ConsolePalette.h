#pragma once

#include <QColor>
#include <QGradientStops>
#include <QLinearGradient>
#include <QRectF>

namespace kalmo {

// The console's fixed dark colours, the same in any system appearance. Each colour is
// made once, on first use.
struct ConsolePalette {
    static const QColor& windowBackground();
    static const QColor& panelBackground();
    static const QColor& panelBorder();
    static const QColor& secondaryText();
    static const QColor& accentGreen();
    static const QColor& insetBackground();
    static const QColor& buttonFill();
    static const QColor& accentPurple();
    static const QColor& brandGreen();
    static const QColor& programRed();
    // The brand green itself, so Preview and the brand always agree.
    static const QColor& previewGreen() { return brandGreen(); }

    // How strongly a control is drawn while it is disabled (its component is not in
    // the show yet, or it has nothing to act on): faded, so it never looks live.
    static constexpr double disabledOpacity = 0.35;

    // Purple at the start, brand green at the end, evenly spaced.
    static const QGradientStops& brandGradientStops();
    // The brand gradient running from the left edge to the right edge of `area`.
    static QLinearGradient brandGradient(const QRectF& area);
};

} // namespace kalmo
