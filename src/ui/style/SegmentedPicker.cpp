/*
 * Draws a row of text segments and turns a left click into a choice. segmentRect is the one source
 * of geometry: painting, dividers and hit testing all use it, so what is clicked is what is drawn.
 * The chosen index is the only state that changes, and it passes through setCurrentIndex for
 * clicks and callers alike, while the signal comes from the click alone.
 */
#include "ui/style/SegmentedPicker.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kalmo {

namespace {
constexpr double cornerRadius = 5;
constexpr double textPoints = 9;
} // namespace

SegmentedPicker::SegmentedPicker(const QStringList& segments, QWidget* parent) : QWidget(parent), segments_(segments) {
    setFont(systemFont(textPoints));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void SegmentedPicker::setCurrentIndex(int index) {
    // An index outside the list clears the choice, so current_ is either -1 or valid for
    // segments_, which currentText relies on.
    if (index < -1 || index >= segments_.size()) index = -1;
    if (index == current_) return;
    current_ = index;
    update();
}

QString SegmentedPicker::currentText() const { return current_ < 0 ? QString() : segments_[current_]; }

QRect SegmentedPicker::segmentRect(int index) const {
    if (segments_.isEmpty() || index < 0 || index >= segments_.size()) return {};
    const int n = static_cast<int>(segments_.size());
    // Both edges are computed from the full width, so rounding leaves no gap or overlap: a width
    // of 100 in three gives edges 0, 33, 66, 100, the last segment one pixel wider.
    const int left = width() * index / n;
    const int right = width() * (index + 1) / n;
    return QRect(left, 0, right - left, height());
}

QSize SegmentedPicker::sizeHint() const {
    const QFontMetrics m(font());
    int widest = 0;
    for (const QString& s : segments_) widest = std::max(widest, m.horizontalAdvance(s));
    // Equal segments must all hold the widest text, with 20 pixels to spare for each.
    return {static_cast<int>(segments_.size()) * (widest + 20), m.height() + 8};
}

QSize SegmentedPicker::minimumSizeHint() const { return {40, sizeHint().height()}; }

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel border falls on whole pixels and stays inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, cornerRadius, cornerRadius);
    p.fillPath(outline, ConsolePalette::insetBackground());
    p.save();
    // Keeps the square fill of a first or last segment inside the rounded corners.
    p.setClipPath(outline);
    if (const QRect chosenRect = segmentRect(current_); !chosenRect.isEmpty())
        p.fillRect(chosenRect, ConsolePalette::buttonFill());
    p.restore();
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.drawPath(outline);
    for (int i = 1; i < segments_.size(); ++i) {
        const int x = segmentRect(i).left();
        p.drawLine(QPointF(x + 0.5, 4), QPointF(x + 0.5, height() - 4));
    }
    for (int i = 0; i < segments_.size(); ++i) {
        p.setPen(i == current_ ? QColor(Qt::white) : ConsolePalette::secondaryText());
        const QRect r = segmentRect(i).adjusted(4, 0, -4, 0);
        p.drawText(r, Qt::AlignCenter, fontMetrics().elidedText(segments_[i], Qt::ElideRight, r.width()));
    }
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    for (int i = 0; i < segments_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            setCurrentIndex(i);
            // Sent after the index is stored, so a receiver reads the new choice. Clicking the
            // segment already chosen sends it too.
            emit chosen(i);
            return;
        }
}

} // namespace kalmo
