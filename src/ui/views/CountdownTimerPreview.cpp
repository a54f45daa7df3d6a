/*
 * Paints the countdown over a preview and lets the user drag it in pip mode. Painting and hit
 * testing both go through the readout, computed from the timer and the area, so the text is
 * grabbed where it is seen. A drag writes a position as fractions of the area to the timer and
 * does not repaint by itself; the timer's change signals, connected in the constructor, do that.
 * The only state kept here besides the timer is whether a drag is going on.
 */
#include "ui/views/CountdownTimerPreview.h"

#include "overlays/CountdownTimerManager.h"
#include "ui/style/SystemColors.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
QFont readoutFont(double pixelSize) {
    // DejaVu Sans draws every digit equally wide, so a running time does not jitter.
    QFont f(QStringLiteral("DejaVu Sans"));
    // A pixel size must be above zero, even in a tiny preview.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setBold(true);
    return f;
}
} // namespace

CountdownTimerPreview::CountdownTimerPreview(CountdownTimerManager& timer, QWidget* parent)
    : QWidget(parent), timer_(&timer) {
    const auto redraw = [this] { update(); };
    connect(&timer, &CountdownTimerManager::remainingSecondsChanged, this, redraw);
    connect(&timer, &CountdownTimerManager::displayModeChanged, this, redraw);
    connect(&timer, &CountdownTimerManager::pipPositionChanged, this, redraw);
    connect(&timer, &CountdownTimerManager::selectedPresetIndexChanged, this, redraw);
    connect(&timer, &CountdownTimerManager::presetMinutesChanged, this, redraw);
}

CountdownTimerPreview::FittedFont CountdownTimerPreview::fittedFont(const QString& text, double pixelSize,
                                                                    double maxWidth) {
    QFont font = readoutFont(pixelSize);
    QFontMetricsF metrics(font);
    double width = metrics.horizontalAdvance(text);
    // Text 400 wide at 120 pixels with a limit of 300 is set at 120 * 300 / 400 = 90. It is
    // measured again because sizes are rounded to whole pixels. A limit of zero or less means no
    // limit.
    if (maxWidth > 0 && width > maxWidth) {
        font = readoutFont(pixelSize * maxWidth / width);
        metrics = QFontMetricsF(font);
        width = metrics.horizontalAdvance(text);
    }
    return {font, QSizeF(width, metrics.height())};
}

QColor CountdownTimerPreview::warningColor(int level) {
    switch (level) {
    case 0:
        return Qt::white;
    case 1:
        return SystemColors::orange();
    // Every level other than 0 and 1 is red.
    default:
        return SystemColors::red();
    }
}

QPointF CountdownTimerPreview::pipCenter(QPointF pipPosition, QSizeF area, QSizeF textSize) {
    const double W = area.width(), H = area.height();
    const double mx = textSize.width() / 2 + pipMargin, my = textSize.height() / 2 + pipMargin;
    // The centre stays at least mx from the sides: in a width of 320 with mx 40, position 0.05
    // gives 16, raised to 40, and 0.95 gives 304, lowered to 280. In an area too small for both
    // limits the outer min wins, so the text runs over the left or top edge.
    return {std::min(W - mx, std::max(W * pipPosition.x(), mx)), std::min(H - my, std::max(H * pipPosition.y(), my))};
}

QPointF CountdownTimerPreview::dragPosition(QPointF location, QSizeF area) {
    // An area without width or height keeps the pointer at the origin's side.
    const auto fraction = [](double v, double extent) { return extent > 0 ? std::clamp(v / extent, 0.0, 1.0) : 0.0; };
    // A pointer dragged outside stays on the edge: 400 in a width of 320 gives 1, -10 gives 0.
    // Room for the text is not considered here; pipCenter sees to that when drawing.
    return {fraction(location.x(), area.width()), fraction(location.y(), area.height())};
}

CountdownTimerPreview::Readout CountdownTimerPreview::readout(const CountdownTimerManager& timer, QSizeF area) {
    const double W = area.width(), H = area.height();
    Readout r;
    r.fullScreen = timer.displayMode() == CountdownTimerDisplayMode::fullScreen;
    const QString text = timer.displayText();
    // Full screen asks for twice the height, so the width limit of 92 percent usually decides. In
    // pip mode an area 180 high gives 21.6, rounded to 22 pixels.
    const FittedFont fitted = fittedFont(text, H * (r.fullScreen ? 2.0 : 0.12), W * 0.92);
    const double fontSize = fitted.font.pixelSize();
    // The outline is 5 percent of the fitted size but at least 1.5: 100 pixels give 5, while 22
    // would give 1.1 and get 1.5.
    r.text = OutlinedText{text, fitted.font, warningColor(timer.warningLevel()), std::max(1.5, fontSize * 0.05)};
    r.textSize = fitted.textSize;
    if (r.fullScreen) {
        r.center = QPointF(W / 2, H / 2);
        r.hitArea = QRectF(0, 0, W, H);
    } else {
        r.center = pipCenter(timer.pipPosition(), area, r.textSize);
        // The margin counts as part of the text for the mouse, so small digits are easier to grab.
        const QSizeF box(r.textSize.width() + 2 * pipMargin, r.textSize.height() + 2 * pipMargin);
        r.hitArea = QRectF(r.center - QPointF(box.width() / 2, box.height() / 2), box);
    }
    return r;
}

void CountdownTimerPreview::paintEvent(QPaintEvent*) {
    if (!timer_) return;
    const Readout r = currentReadout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // In pip mode nothing is filled, so only the text is drawn.
    if (r.fullScreen) painter.fillRect(rect(), Qt::black);
    const QRectF box(r.center - QPointF(r.textSize.width() / 2, r.textSize.height() / 2), r.textSize);
    // Wide enough for the outline copies, centred on the same point.
    const double s = r.text.strokeWidth;
    r.text.paint(painter, box.adjusted(-s - 1, -s - 1, s + 1, s + 1));
}

void CountdownTimerPreview::mousePressEvent(QMouseEvent* event) {
    if (!timer_ || timer_->displayMode() != CountdownTimerDisplayMode::pip ||
        !currentReadout().hitArea.contains(event->position())) {
        // An ignored press goes on to the parent widget.
        event->ignore();
        return;
    }
    dragging_ = true;
    // The press alone already moves the text's centre towards the pointer; the grab offset is not
    // kept.
    timer_->setPipPosition(dragPosition(event->position(), QSizeF(size())));
}

void CountdownTimerPreview::mouseMoveEvent(QMouseEvent* event) {
    // Only the press tests the hit area, so a drag goes on when the pointer leaves the text.
    if (!dragging_ || !timer_) {
        event->ignore();
        return;
    }
    timer_->setPipPosition(dragPosition(event->position(), QSizeF(size())));
}

void CountdownTimerPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) event->ignore();
    // Releasing any button ends the drag.
    dragging_ = false;
}

} // namespace kalmo
