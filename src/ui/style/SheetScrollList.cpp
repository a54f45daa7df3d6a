/*
 * Fits a scroll area's preferred height to its content, up to a limit. The same limit is the
 * widget's maximum height, so a layout cannot stretch it further.
 */
#include "ui/style/SheetScrollList.h"

#include <algorithm>

namespace kalmo {

SheetScrollList::SheetScrollList(QWidget* content, int maxHeight, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMaximumHeight(maxHeight);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
}

QSize SheetScrollList::sizeHint() const {
    QSize size = QScrollArea::sizeHint();
    // With a limit of 400, content 300 high asks for 300 and content 900 high for 400, where the
    // vertical bar appears. The width stays as the base class gives it.
    if (widget()) size.setHeight(std::min(widget()->sizeHint().height() + 2 * frameWidth(), maxHeight_));
    return size;
}

} // namespace kalmo
