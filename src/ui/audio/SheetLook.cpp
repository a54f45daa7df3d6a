/*
 * Gives sheets a shared look by setting palette colours, and makes the thin lines that divide
 * their sections.
 */
#include "ui/audio/SheetLook.h"

#include "ui/style/ConsolePalette.h"

#include <QWidget>

namespace kalmo {

void applySheetLook(QWidget* sheet) {
    sheet->setAutoFillBackground(true);
    // Starts from the sheet's own palette, so roles not set below keep their colours.
    QPalette p = sheet->palette();
    p.setColor(QPalette::Window, ConsolePalette::windowBackground());
    p.setColor(QPalette::Base, ConsolePalette::insetBackground());
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, ConsolePalette::secondaryText());
    p.setColor(QPalette::Highlight, ConsolePalette::accentGreen());
    sheet->setPalette(p);
}

// The orientation is that of the line itself: a horizontal one is 1 pixel high and leaves its
// width to the layout.
QWidget* makeSheetDivider(QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QWidget(parent);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    // A plain child widget does not paint its Window colour unless this is set, and the line would
    // be invisible.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, ConsolePalette::panelBorder());
    line->setPalette(p);
    return line;
}

} // namespace kalmo
