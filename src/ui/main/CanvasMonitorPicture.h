#pragma once

#include "ui/main/MonitorPicture.h"
#include "ui/views/WideCanvasView.h"

#include <QPointer>

namespace kalmo {

class MixerState;
class Scheduler;

// A monitor picture of the composed Program canvas: backdrop, the Program input handed
// in (cross-faded or keyed) and the PIP boxes.
class CanvasMonitorPicture : public MonitorPicture {
public:
    CanvasMonitorPicture(MixerState& mixer, Scheduler& scheduler, bool crossfadeEnabled, QWidget* parent);

    QWidget* widget() override;
    void setInput(const InputRef& input) override;
    WideCanvasView* view() const { return view_; }

private:
    QPointer<WideCanvasView> view_;
};

} // namespace kalmo
