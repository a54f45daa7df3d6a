#include "ui/style/SheetCloseButton.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

namespace kalmo {

SheetCloseButton::SheetCloseButton(QWidget* parent) : QPushButton(QStringLiteral("Close"), parent) {
    setFlat(true);
    setFont(systemFont(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, ConsolePalette::accentGreen());
    setPalette(p);
    // A sheet's style sheet would otherwise win over the palette's text colour.
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px; }")
                      .arg(ConsolePalette::accentGreen().name()));
    // A dialog presses its default button on Enter whether or not the button can take
    // the focus.
    setDefault(true);
}

} // namespace kalmo
