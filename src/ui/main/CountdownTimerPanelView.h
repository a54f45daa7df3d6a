#pragma once

#include "ui/main/PanelCompaction.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QGridLayout;
class QLabel;

namespace kalmo {

class CountdownTimerManager;
class MixerState;
class PanelKey;
class PresetButton;
class ShrinkingLabel;

// The readout's text colour for the countdown's warning level: white, orange in the
// last minute, red once the time is up.
QColor countdownReadoutColour(int warningLevel);

// The countdown column at the right end of the DSK strip: the time left, the duration
// presets, START and STOP, full-screen or PIP display, and whether DSK 1 and DSK 2
// show the countdown. It only reads and writes the timer and the mixer, so it always
// shows what remote control changed too.
class CountdownTimerPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 140;

    CountdownTimerPanelView(CountdownTimerManager& timer, MixerState& mixer, QWidget* parent = nullptr);

    ShrinkingLabel* readout() const { return readout_; }
    QColor readoutColour() const { return readoutColour_; }
    const std::vector<PresetButton*>& presetButtons() const { return presets_; }
    PanelKey* startKey() const { return start_; }
    PanelKey* stopKey() const { return stop_; }
    // The mode picker's segments in the order of the display modes.
    const std::vector<QAbstractButton*>& modeSegments() const { return modes_; }
    // DSK number 1 or 2.
    PanelKey* dskKey(int dsk) const;

    void refresh();
    // How far the panel is drawn below its full look to fit its height.
    PanelCompaction compaction() const { return compaction_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildPresets();
    void applyCompaction(PanelCompaction compaction);
    void toggleDsk(int index);

    CountdownTimerManager& timer_;
    MixerState& mixer_;
    ShrinkingLabel* readout_;
    QColor readoutColour_;
    QGridLayout* presetGrid_;
    std::vector<PresetButton*> presets_;
    PanelKey* start_;
    PanelKey* stop_;
    std::vector<QAbstractButton*> modes_;
    std::array<PanelKey*, 2> dsk_{};
    QLabel* title_;
    PanelCompaction compaction_;
};

} // namespace kalmo
