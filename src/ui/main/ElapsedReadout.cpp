/*
 * Stacks a fixed title over a time label in one colour; setElapsed replaces the time's text and
 * leaves the title alone.
 */
#include "ui/main/ElapsedReadout.h"

#include "ui/main/FormatElapsed.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/SystemColors.h"

#include <QVBoxLayout>

namespace kalmo {

ElapsedReadout::ElapsedReadout(const QString& title, const QColor& colour, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QFont titleFont = systemFont(8, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    auto* titleLabel = new ShrinkingLabel(title, titleFont, 0.8, this);
    QFont digits = systemFont(13, QFont::Bold);
    digits.setStyleHint(QFont::Monospace);
    // Digits of equal width keep the centred time from shifting sideways as it counts.
    digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
    // The label starts at zero seconds, so it has text before the first setElapsed call.
    elapsed_ = new ShrinkingLabel(formatElapsed(0), digits, 0.8, this);
    for (QLabel* l : {static_cast<QLabel*>(titleLabel), static_cast<QLabel*>(elapsed_)}) {
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(colour)));
        column->addWidget(l);
    }
}

void ElapsedReadout::setElapsed(double seconds) { elapsed_->setLabelText(formatElapsed(seconds)); }

QString ElapsedReadout::text() const { return elapsed_->text(); }

} // namespace kalmo
