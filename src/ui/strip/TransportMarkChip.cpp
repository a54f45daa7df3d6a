/*
 * Shows one mark as a text button whose stored time decides the tooltip, the colour and whether
 * the menu offers Clear. Neither a click nor Clear changes that time here: they only send signals,
 * and setMarkTime() brings in the new value.
 */
#include "ui/strip/TransportMarkChip.h"

#include "ui/style/ConsoleFont.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

namespace kalmo {

TransportMarkChip::TransportMarkChip(TransportMark mark, QWidget* parent)
    : QAbstractButton(parent), mark_(mark) {
    setText(transportMarkText(mark));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(transportChipHelp(mark_, markTime_));
}

void TransportMarkChip::setMarkTime(std::optional<double> seconds) {
    markTime_ = seconds;
    setToolTip(transportChipHelp(mark_, markTime_));
    update();
}

// Used for both measuring and painting, so the text fits the size that sizeHint() reports.
QFont TransportMarkChip::chipFont() const {
    QFont f = font();
    setConsoleFontSize(f, 10);
    f.setBold(true);
    return f;
}

QSize TransportMarkChip::sizeHint() const {
    const QFontMetrics m(chipFont());
    return {m.horizontalAdvance(text()) + 2, m.height()};
}

// The caller owns the menu and may destroy it before the chip; Qt then takes it off the chip's
// list of children.
std::unique_ptr<QMenu> TransportMarkChip::makeContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    if (markTime_) {
        QAction* clear = menu->addAction(QStringLiteral("Clear"));
        connect(clear, &QAction::triggered, this, &TransportMarkChip::clearRequested);
    }
    return menu;
}

void TransportMarkChip::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu = makeContextMenu();
    // exec() blocks until the menu closes, so the menu is still alive when Clear is triggered.
    if (!menu->isEmpty()) menu->exec(event->globalPos());
    // Accepted even when no mark is set, so the right-click does not go on to the parent widget.
    event->accept();
}

void TransportMarkChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(chipFont());
    p.setPen(textColour());
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kalmo
