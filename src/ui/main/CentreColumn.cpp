/*
 * Divides a fixed height among two controls, two buttons and the meters without using a Qt layout.
 * heights() gathers what the parts ask for, geometryFor turns that and a size into rectangles by
 * arithmetic alone, and resizeEvent applies them. geometryFor reads no widget, so the same figures
 * give the same places whatever the controls are showing.
 */
#include "ui/main/CentreColumn.h"

#include "ui/main/RecordControl.h"
#include "ui/main/StreamControl.h"
#include "ui/style/ConsoleButton.h"

#include <algorithm>
#include <cstdint>

namespace kalmo {

CentreColumnGeometry CentreColumn::geometryFor(QSize size, const CentreColumnHeights& h) {
    // The buttons, Cut and Fade always have their height; the rest is shared out in this
    // order: the controls' rooms up to their least, the meters up to their 180, the rooms
    // up to their full size, and what is left to the meters.
    const int buttons =
        h.recordButton + RecordControl::spacing + h.streamButton + StreamControl::spacing + h.cut + h.fade;
    const int least = h.recordLeast + h.streamLeast;
    const int full = h.recordFull + h.streamFull;
    // A column too short for the least rooms closes its gaps first, down to 4.
    int gap = spacing;
    // With height 600, buttons 300 and least 280, gaps of 10 leave 260, which is too little; the
    // gap becomes (600 - 300 - 280) / 4 = 5 and the rooms get their 280.
    if (size.height() - buttons - 4 * gap < least)
        gap = std::clamp((size.height() - buttons - least) / 4, minSpacing, spacing);
    const int shared = std::max(0, size.height() - buttons - 4 * gap);
    int record = h.recordLeast;
    int stream = h.streamLeast;
    if (shared < least) {
        // Shares the shortage in proportion to the two least heights. The 64-bit product cannot
        // overflow, and the stream takes the remainder so that rounding loses no pixel.
        record = least > 0 ? int(std::int64_t(shared) * h.recordLeast / least) : 0;
        stream = shared - record;
    } else if (shared - minMeterHeight >= full) {
        record = h.recordFull;
        stream = h.streamFull;
    } else if (shared - minMeterHeight > least && full > least) {
        // Between the two, the rooms grow alike towards their full size.
        const int extra = shared - minMeterHeight - least;
        // With leasts 40 and 60, fulls 100 and 100 and shared 330, the meters keep 180 and extra
        // is 50: record gains 50 * 60 / 100 = 30 to reach 70, and stream gets 150 - 70 = 80.
        record += int(std::int64_t(extra) * (h.recordFull - h.recordLeast) / (full - least));
        stream = shared - minMeterHeight - record;
    }
    const int w = size.width();
    CentreColumnGeometry g;
    g.record = QRect(0, 0, w, h.recordButton + RecordControl::spacing + record);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the row below
    // it.
    g.stream = QRect(0, g.record.bottom() + 1 + gap, w, h.streamButton + StreamControl::spacing + stream);
    g.cut = QRect(0, g.stream.bottom() + 1 + gap, w, h.cut);
    g.fade = QRect(0, g.cut.bottom() + 1 + gap, w, h.fade);
    const int metersTop = g.fade.bottom() + 1 + gap;
    g.meters = QRect(0, metersTop, w, std::max(0, size.height() - metersTop));
    return g;
}

CentreColumn::CentreColumn(RecordControl* record, StreamControl* stream, ConsoleButton* cut, ConsoleButton* fade,
                           QWidget* meters, QWidget* parent)
    : QWidget(parent), record_(record), stream_(stream), cut_(cut), fade_(fade), meters_(meters) {
    for (QWidget* w : {static_cast<QWidget*>(record_), static_cast<QWidget*>(stream_), static_cast<QWidget*>(cut_),
                       static_cast<QWidget*>(fade_), meters_})
        w->setParent(this);
}

CentreColumnHeights CentreColumn::heights() const {
    CentreColumnHeights h;
    h.recordButton = record_->buttonHeight();
    h.recordLeast = record_->leastStatusHeight();
    // Keeps full from falling below least, so the growth in geometryFor is never negative.
    h.recordFull = std::max(h.recordLeast, record_->fullStatusHeight());
    h.streamButton = stream_->buttonHeight();
    h.streamLeast = stream_->leastStatusHeight();
    h.streamFull = std::max(h.streamLeast, stream_->fullStatusHeight());
    h.cut = cut_->sizeHint().height();
    h.fade = fade_->sizeHint().height();
    return h;
}

// Counts the gaps at their full 10 and the meters at 180; geometryFor still copes with a smaller
// height.
QSize CentreColumn::minimumSizeHint() const {
    const CentreColumnHeights h = heights();
    const int least = h.recordButton + RecordControl::spacing + h.recordLeast + h.streamButton + StreamControl::spacing +
                      h.streamLeast + h.cut + h.fade + 4 * spacing + minMeterHeight;
    return {0, least};
}

QSize CentreColumn::sizeHint() const { return minimumSizeHint(); }

void CentreColumn::resizeEvent(QResizeEvent*) {
    const CentreColumnHeights h = heights();
    const CentreColumnGeometry g = geometryFor(size(), h);
    // Undoes the sum made in geometryFor: what is left of the rectangle below the button and
    // spacing is the status room.
    record_->setStatusHeight(g.record.height() - h.recordButton - RecordControl::spacing);
    stream_->setStatusHeight(g.stream.height() - h.streamButton - StreamControl::spacing);
    record_->setGeometry(g.record);
    stream_->setGeometry(g.stream);
    cut_->setGeometry(g.cut);
    fade_->setGeometry(g.fade);
    meters_->setGeometry(g.meters);
}

} // namespace kalmo
