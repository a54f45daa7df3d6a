#pragma once

#include <QPointer>
#include <QWidget>

namespace kalmo {

class MixerState;
class SegmentedPicker;

// What the network outputs and the recording send while the canvas is 2 x 4K: "4K" or
// "2 x 4K", written to the mixer state at once. The row shows itself only while the
// canvas is 2 x 4K; the stored choice stays while it is not.
class Dual4KResolutionRow : public QWidget {
    Q_OBJECT
public:
    static const QString helpText;

    explicit Dual4KResolutionRow(MixerState& mixer, QWidget* parent = nullptr);

    SegmentedPicker* resolutionPicker() const { return picker_; }
    // Whether the row belongs in the sheet now, whatever its parent shows.
    bool isWanted() const;

private:
    void refresh();

    QPointer<MixerState> mixer_;
    SegmentedPicker* picker_;
};

} // namespace kalmo
