#pragma once

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QLabel>
#include <QPalette>

namespace kalmo {

// How a caption of the overlay windows looks: console units, the secondary text colour
// at an opacity, optional letter spacing and equal-width digits.
struct OverlayTextStyle {
    double size = 10;
    QFont::Weight weight = QFont::Normal;
    double opacity = 1.0;
    double letterSpacing = 0;
    bool monospacedDigits = false;
};

inline QLabel* makeOverlayText(const QString& text, const OverlayTextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = systemFont(style.size, style.weight);
    if (style.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    if (style.monospacedDigits) {
        f.setStyleHint(QFont::Monospace);
        f.setFamilies({QStringLiteral("DejaVu Sans Mono")});
    }
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, SystemColors::withAlpha(ConsolePalette::secondaryText(), style.opacity));
    label->setPalette(p);
    return label;
}

} // namespace kalmo
