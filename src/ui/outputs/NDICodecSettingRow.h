#pragma once

#include "render/NDIOutputBroadcaster.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace kalmo {

class MixerState;
class SegmentedPicker;

// The one codec choice of every NDI output, full bandwidth or NDI HX, written to the
// mixer state at once; under it, while NDI HX is chosen and some output fell back to
// full bandwidth, an orange line with the reason.
class NDICodecSettingRow : public QWidget {
    Q_OBJECT
public:
    static const QString helpText;

    NDICodecSettingRow(MixerState& mixer, NDIOutputBroadcaster& ndiOutputBroadcaster, QWidget* parent = nullptr);

    SegmentedPicker* codecPicker() const { return picker_; }
    QLabel* warningLabel() const { return warning_; }
    // The warning line's colour.
    static QColor warningColour();

private:
    void refresh();

    QPointer<MixerState> mixer_;
    OutputTextMap fallbackReasons_;
    SegmentedPicker* picker_;
    QLabel* warning_;
};

} // namespace kalmo
