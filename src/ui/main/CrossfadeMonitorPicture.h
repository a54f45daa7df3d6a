#pragma once

#include "ui/main/MonitorPicture.h"
#include "ui/views/CrossfadeInputView.h"

#include <QPointer>

namespace kalmo {

class MixerState;
class Scheduler;

// A monitor picture drawn by the cross-fading monitor layer: the input handed in, with
// a fade from the previous one when cross-fades are on.
class CrossfadeMonitorPicture : public MonitorPicture {
public:
    CrossfadeMonitorPicture(MixerState& mixer, Scheduler& scheduler, bool crossfadeEnabled, QWidget* parent);

    QWidget* widget() override;
    void setInput(const InputRef& input) override;
    CrossfadeInputView* view() const { return view_; }

private:
    QPointer<CrossfadeInputView> view_;
};

} // namespace kalmo
