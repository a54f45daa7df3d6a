/*
 * Holds the colours as function-local statics, each built on its first call, so static objects
 * elsewhere may use them whatever the order of initialisation. Callers get references to the
 * shared constants. The gradient functions build on the purple and the brand green rather than on
 * numbers of their own.
 */
#include "ui/style/ConsolePalette.h"

namespace kalmo {

namespace {
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
} // namespace

const QColor& ConsolePalette::windowBackground() {
    static const QColor c = rgb(0.055, 0.043, 0.086);
    return c;
}
const QColor& ConsolePalette::panelBackground() {
    static const QColor c = rgb(0.086, 0.07, 0.125);
    return c;
}
const QColor& ConsolePalette::panelBorder() {
    static const QColor c = rgb(0.3, 0.26, 0.38);
    return c;
}
const QColor& ConsolePalette::secondaryText() {
    static const QColor c = rgb(0.67, 0.64, 0.73);
    return c;
}
const QColor& ConsolePalette::accentGreen() {
    static const QColor c = rgb(0.11, 0.776, 0.541);
    return c;
}
const QColor& ConsolePalette::insetBackground() {
    static const QColor c = rgb(0.045, 0.035, 0.065);
    return c;
}
const QColor& ConsolePalette::buttonFill() {
    static const QColor c = rgb(0.165, 0.14, 0.22);
    return c;
}
const QColor& ConsolePalette::accentPurple() {
    static const QColor c = rgb(0.525, 0.373, 0.847);
    return c;
}
const QColor& ConsolePalette::brandGreen() {
    // Equal to accentGreen() in its numbers but a separate constant: a change here reaches the
    // gradient and previewGreen(), not accentGreen().
    static const QColor c = rgb(0.11, 0.776, 0.541);
    return c;
}
const QColor& ConsolePalette::programRed() {
    static const QColor c = rgb(0.86, 0.2, 0.24);
    return c;
}

const QGradientStops& ConsolePalette::brandGradientStops() {
    static const QGradientStops stops{{0.0, accentPurple()}, {1.0, brandGreen()}};
    return stops;
}

QLinearGradient ConsolePalette::brandGradient(const QRectF& area) {
    // Both ends share one height, so the colour changes only with x: an area at left 10 and 100
    // wide blends from 10 to 110.
    QLinearGradient g(area.left(), area.center().y(), area.right(), area.center().y());
    g.setStops(brandGradientStops());
    return g;
}

} // namespace kalmo
