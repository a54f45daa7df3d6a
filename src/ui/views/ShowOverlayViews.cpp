/*
 * Builds the borrowed widgets on demand, each as a child of the given parent, which owns it. A
 * missing countdown or multiviewer gives null, while the sync test always gives a widget.
 */
#include "ui/views/ShowOverlayViews.h"

#include "overlays/CountdownTimerManager.h"
#include "ui/views/CountdownTimerPreview.h"

#include <QPalette>
#include <QWidget>

namespace kalmo {

ShowOverlayViews::ShowOverlayViews(CountdownTimerManager* countdown, MultiviewerFactory multiviewer)
    : countdown_(countdown), multiviewer_(std::move(multiviewer)) {}

QWidget* ShowOverlayViews::makeSyncTestPattern(QWidget* parent) {
    // A factory that is unset or returns null falls through to the plain black widget.
    if (syncTestPattern_)
        if (QWidget* pattern = syncTestPattern_(parent)) return pattern;
    auto* black = new QWidget(parent);
    black->setObjectName(QStringLiteral("syncTestPattern"));
    QPalette p = black->palette();
    p.setColor(QPalette::Window, Qt::black);
    black->setPalette(p);
    black->setAutoFillBackground(true);
    return black;
}

QWidget* ShowOverlayViews::makeCountdownReadout(QWidget* parent) {
    // The QPointer also turns null once the manager is destroyed, so later calls make no readout.
    if (!countdown_) return nullptr;
    auto* readout = new CountdownTimerPreview(*countdown_, parent);
    readout->setObjectName(QStringLiteral("countdownReadout"));
    return readout;
}

QWidget* ShowOverlayViews::makeMultiviewer(qint64 output, QWidget* parent) {
    return multiviewer_ ? multiviewer_(output, parent) : nullptr;
}

} // namespace kalmo
