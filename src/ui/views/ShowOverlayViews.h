#pragma once

#include "overlays/CountdownTimerManager.h"
#include "ui/views/OutputOverlayViews.h"

#include <QPointer>
#include <functional>

namespace kalmo {

class CountdownTimerManager;

// Makes the multiviewer of an output inside `parent`; null leaves it black.
using MultiviewerFactory = std::function<QWidget*(qint64 output, QWidget* parent)>;
// Makes the sync test's pattern inside `parent`.
using SyncTestPatternFactory = std::function<QWidget*(QWidget* parent)>;

// The borrowed views of the output windows in the running show: the countdown readout
// of the show's countdown, the multiviewer and the sync-test pattern from their
// factories (black without one).
class ShowOverlayViews : public OutputOverlayViews {
public:
    // `countdown` may be null (no readout); so may the factory (no multiviewer).
    explicit ShowOverlayViews(CountdownTimerManager* countdown, MultiviewerFactory multiviewer = {});

    void setMultiviewerFactory(MultiviewerFactory multiviewer) { multiviewer_ = std::move(multiviewer); }
    void setSyncTestPatternFactory(SyncTestPatternFactory pattern) { syncTestPattern_ = std::move(pattern); }

    QWidget* makeSyncTestPattern(QWidget* parent) override;
    QWidget* makeCountdownReadout(QWidget* parent) override;
    QWidget* makeMultiviewer(qint64 output, QWidget* parent) override;

private:
    QPointer<CountdownTimerManager> countdown_;
    MultiviewerFactory multiviewer_;
    SyncTestPatternFactory syncTestPattern_;
};

} // namespace kalmo
