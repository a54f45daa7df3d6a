/*
 * Small inline helpers that give widgets of the outputs settings their font and text colour.
 */
#pragma once

#include "ui/style/ConsoleFont.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

namespace kalmo::outputs {

// A colour at an opacity, for the dimmed captions of the outputs settings.
inline QColor dimmed(QColor colour, double opacity) {
    // Multiplies the alpha the colour already has: 0.8 dimmed by 0.5 gives 0.4, not 0.5.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

using kalmo::systemFont;

// Labels draw with WindowText and buttons with ButtonText, so setting all three roles lets one
// call serve either kind. Starting from the widget's own palette keeps its other colours.
inline void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::Text, colour);
    w->setPalette(p);
}

inline QLabel* makeLabel(const QString& text, double points, const QColor& colour, QWidget* parent,
                         QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(points, weight));
    setTextColour(label, colour);
    return label;
}

} // namespace kalmo::outputs
