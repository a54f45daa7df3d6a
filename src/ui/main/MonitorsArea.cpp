#include "ui/main/MonitorsArea.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

MonitorsGeometry MonitorsArea::geometryFor(QSize area, int margin) {
    const int width = std::max(0, area.width() - 2 * margin);
    int top = std::max(minPreviewProgramHeight, int(std::floor(previewProgramShare * area.height())));
    // In a short area the 0.7 share would leave the DSK strip less than its least height
    // (or push it out of the area): there the monitors give way, down to their own least
    // height, so both rows stay whole.
    const int roomForTop = area.height() - 2 * margin - minDskHeight - dskBottomInset;
    if (top > roomForTop) top = std::max(minPreviewProgramHeight, roomForTop);
    const int dskY = margin + top + margin;
    const int dsk = std::max(minDskHeight, area.height() - dskY - dskBottomInset);
    return {QRect(margin, margin, width, top), QRect(margin, dskY, width, dsk)};
}

MonitorsArea::MonitorsArea(QWidget* previewProgram, QWidget* dskStrip, int margin, QWidget* parent)
    : QWidget(parent), previewProgram_(previewProgram), dskStrip_(dskStrip), margin_(margin) {
    previewProgram_->setParent(this);
    dskStrip_->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

QSize MonitorsArea::minimumSizeHint() const {
    // Tall enough that the rows never overlap: the share of the monitors grows with the
    // area, so the rest has to fit beside 0.7 of it too.
    int height = minPreviewProgramHeight + 2 * margin_ + minDskHeight + dskBottomInset;
    while (geometryFor(QSize(0, height), margin_).dskStrip.bottom() + 1 + dskBottomInset > height) ++height;
    return {2 * margin_, height};
}

QSize MonitorsArea::sizeHint() const { return minimumSizeHint(); }

void MonitorsArea::resizeEvent(QResizeEvent*) {
    const MonitorsGeometry g = geometryFor(size(), margin_);
    previewProgram_->setGeometry(g.previewProgram);
    dskStrip_->setGeometry(g.dskStrip);
}

} // namespace kalmo
