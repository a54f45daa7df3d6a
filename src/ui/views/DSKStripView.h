#pragma once

#include "core/Scheduler.h"

#include <QWidget>

namespace kalmo {

class CountdownTimerManager;
class DSKPaneView;
class MixerState;

// The row under the monitors: an empty area as wide as the timer panel, the DSK 1
// monitor, the PIP Mix bar, the DSK 2 monitor and the countdown-timer panel, 12 pixels
// apart. The two monitors share the width that is left. Main thread.
class DSKStripView : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 12;
    static constexpr int sideWidth = 140;
    static constexpr int pipMixBarWidth = 64;

    // The PIP Mix bar and the countdown panel are made elsewhere and handed in (the
    // strip takes them over and sizes them); null leaves an empty place of their width.
    DSKStripView(MixerState& mixer, CountdownTimerManager* countdown, Scheduler& scheduler, QWidget* pipMixBar,
                 QWidget* countdownPanel, QWidget* parent = nullptr);

    DSKPaneView* pane(int dskNumber) const { return dskNumber == 1 ? pane1_ : dskNumber == 2 ? pane2_ : nullptr; }
    QWidget* pipMixBar() const { return pipMixBar_; }
    QWidget* countdownPanel() const { return countdownPanel_; }

private:
    DSKPaneView* pane1_;
    DSKPaneView* pane2_;
    QWidget* pipMixBar_;
    QWidget* countdownPanel_;
};

} // namespace kalmo
