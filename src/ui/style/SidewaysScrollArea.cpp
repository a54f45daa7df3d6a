#include "ui/style/SidewaysScrollArea.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace kalmo {

SidewaysScrollArea::SidewaysScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
}

void SidewaysScrollArea::wheelEvent(QWheelEvent* event) {
    // A touchpad reports pixels; a wheel reports eighths of a degree (15 degrees a notch).
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 8 : event->pixelDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - step);
    event->accept();
}

} // namespace kalmo
