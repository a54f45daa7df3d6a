#pragma once

#include <QtGlobal>

class QWidget;

namespace kalmo {

// The views an output window borrows from other parts of the show: the sync-test
// pattern, the countdown readout and the multiviewer. Each call makes a new widget
// for `parent`; null leaves that content black.
class OutputOverlayViews {
public:
    virtual ~OutputOverlayViews() = default;
    virtual QWidget* makeSyncTestPattern(QWidget* parent) = 0;
    // The readout draws the countdown by its own display mode: filling the widget, or
    // as a small box at its position.
    virtual QWidget* makeCountdownReadout(QWidget* parent) = 0;
    virtual QWidget* makeMultiviewer(qint64 output, QWidget* parent) = 0;
};

} // namespace kalmo
