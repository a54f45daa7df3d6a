#pragma once

#include <QColor>
#include <QString>

namespace kalmo {

// The bright signal colours used beside the console palette (record and stream state,
// meter peaks, countdown warnings, transport marks, ISO dots), at a given opacity. Every
// view takes its red, green, yellow and orange from here, so they always agree.
struct SystemColors {
    static QColor red(double opacity = 1.0) { return withAlpha(QColor(255, 59, 48), opacity); }
    static QColor green(double opacity = 1.0) { return withAlpha(QColor(52, 199, 89), opacity); }
    static QColor yellow(double opacity = 1.0) { return withAlpha(QColor(255, 204, 0), opacity); }
    static QColor orange(double opacity = 1.0) { return withAlpha(QColor(255, 149, 0), opacity); }

    static QColor withAlpha(QColor c, double opacity) {
        c.setAlphaF(float(opacity));
        return c;
    }
};

// A colour with its opacity as a style-sheet value.
inline QString colourCss(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace kalmo
