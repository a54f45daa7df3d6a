#pragma once

#include <QColor>

namespace kalmo {

// The bright signal colours used beside the console palette (record, stream state,
// meter peaks), at a given opacity.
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

} // namespace kalmo
