#pragma once

#include <QFont>
#include <algorithm>
#include <cmath>

namespace kalmo {

// Console text sizes are given in the same units as every width, height and margin of
// the layout (device-independent pixels), not in typographic points: a point size would
// grow with the screen's font resolution (12 pt is 16 px at 96 dpi) and no longer fit
// the fixed widths around it.
inline void setConsoleFontSize(QFont& font, double size) {
    font.setPixelSize(std::max(1, int(std::lround(size))));
}

// The console's default font at `size` layout units, with the weight given.
inline QFont systemFont(double size, QFont::Weight weight = QFont::Normal) {
    QFont f;
    setConsoleFontSize(f, size);
    f.setWeight(weight);
    return f;
}

} // namespace kalmo
