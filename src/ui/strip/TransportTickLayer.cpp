/*
 * Paints up to two thin vertical bars, one for each mark that is set, at places worked out from
 * the duration last given; setMarks stores the values and asks for the repaint that reads them.
 */
#include "ui/strip/TransportTickLayer.h"

#include "ui/strip/TransportRules.h"

#include <QPainter>

namespace kalmo {

TransportTickLayer::TransportTickLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(layerHeight);
}

void TransportTickLayer::setMarks(std::optional<double> markIn, std::optional<double> markOut,
                                  double duration) {
    // Comparing the optionals also counts a mark being set or cleared as a change, while repeating
    // the same values costs no repaint.
    if (markIn == markIn_ && markOut == markOut_ && duration == duration_) return;
    markIn_ = markIn;
    markOut_ = markOut;
    duration_ = duration;
    update();
}

void TransportTickLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    auto tick = [&](std::optional<double> at, TransportMark mark) {
        if (!at) return;
        const double x = transportMarkPosition(width(), *at, duration_);
        p.fillRect(QRectF(x, 0, tickWidth, layerHeight), transportMarkColour(mark));
    };
    tick(markIn_, TransportMark::in);
    tick(markOut_, TransportMark::out);
}

} // namespace kalmo
