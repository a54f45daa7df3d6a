/*
 * Builds the labels, dividers and titled blocks that the sections of the settings sheet share.
 * header() and caption() both start from text(), which sets font and colour, and then add letter
 * spacing or wrapping; block() starts a column with a header and hands it back for the caller to
 * fill.
 */
#include "ui/record/SettingsSheetText.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kalmo::SettingsSheetText {

QLabel* text(const QString& content, double size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(systemFont(size, weight));
    // The colour is the label's whole style sheet: recolouring it later means setting a new sheet,
    // which replaces this one.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(colour)));
    return label;
}

QLabel* header(const QString& title, QWidget* parent) {
    QLabel* label = text(title, 11, QFont::Bold, SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.6), parent);
    QFont f = label->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(f);
    return label;
}

QLabel* caption(const QString& content, QWidget* parent, double opacity) {
    QLabel* label = text(content, captionSize, QFont::Normal,
                         SystemColors::withAlpha(ConsolePalette::secondaryText(), opacity), parent);
    label->setWordWrap(true);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(ConsolePalette::panelBorder())));
    return line;
}

// The header widget belongs to `parent`, the new layout to `into`; rows added later need the same
// `parent`.
QVBoxLayout* block(const QString& title, QWidget* parent, QVBoxLayout* into) {
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(header(title, parent), 0, Qt::AlignLeft);
    into->addLayout(rows);
    return rows;
}

} // namespace kalmo::SettingsSheetText
