/*
 * Draws a section title as a styled label; only the label's text is turned into capitals, while
 * title() still returns the title exactly as it was given.
 */
#include "ui/midi/MIDISectionHeader.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

namespace kalmo {

MIDISectionHeader::MIDISectionHeader(const QString& title, QWidget* parent)
    : QLabel(title.toUpper(), parent), title_(title) {
    QFont f = systemFont(11, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    setFont(f);
    QColor colour = ConsolePalette::secondaryText();
    colour.setAlphaF(0.6f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
    setWordWrap(true);
}

} // namespace kalmo
