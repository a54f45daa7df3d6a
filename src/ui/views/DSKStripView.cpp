/*
 * Lines up the two DSK monitors with the PIP Mix bar between them and the countdown panel at the
 * right end. The outer columns are equally wide and the monitors share the rest equally, which
 * keeps the bar in the middle.
 */
#include "ui/views/DSKStripView.h"

#include "ui/views/DSKPaneView.h"

#include <QHBoxLayout>

namespace kalmo {

namespace {
QWidget* fixedWidth(QWidget* w, int width, QWidget* parent) {
    // A null widget becomes a blank one, so the column keeps its width and callers always get a
    // valid pointer.
    if (!w) w = new QWidget(parent);
    w->setParent(parent);
    w->setFixedWidth(width);
    return w;
}
} // namespace

DSKStripView::DSKStripView(MixerState& mixer, CountdownTimerManager* countdown, Scheduler& scheduler,
                           QWidget* pipMixBar, QWidget* countdownPanel, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    pane1_ = new DSKPaneView(1, mixer, countdown, scheduler, this);
    pane2_ = new DSKPaneView(2, mixer, countdown, scheduler, this);
    pipMixBar_ = fixedWidth(pipMixBar, pipMixBarWidth, this);
    countdownPanel_ = fixedWidth(countdownPanel, sideWidth, this);
    row->addWidget(fixedWidth(nullptr, sideWidth, this));
    // In a strip 1000 wide, the fixed columns take 344 and the four gaps 48, leaving 304 for each
    // monitor.
    row->addWidget(pane1_, 1);
    row->addWidget(pipMixBar_);
    row->addWidget(pane2_, 1);
    row->addWidget(countdownPanel_);
    // Every column is as high as the strip: the panels fit their content to it. The
    // panes share the width left over equally.
    for (QWidget* w : {pipMixBar_, countdownPanel_}) w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    for (DSKPaneView* p : {pane1_, pane2_}) {
        // Ignoring the width hint leaves the equal stretch factors to decide the width.
        p->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        p->setMinimumSize(0, 0);
    }
}

} // namespace kalmo
