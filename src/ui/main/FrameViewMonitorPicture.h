#pragma once

#include "ui/main/MonitorPicture.h"
#include "ui/views/FrameView.h"

#include <QPointer>

namespace kalmo {


class Scheduler;

// A monitor picture that shows the input's own newest frame, whole, without fades. It
// stands in where no richer monitor view was supplied.
class FrameViewMonitorPicture : public MonitorPicture {
public:
    FrameViewMonitorPicture(Scheduler* scheduler, QWidget* parent);

    QWidget* widget() override;
    void setInput(const InputRef& input) override;
    FrameView* view() const { return view_; }

private:
    QPointer<FrameView> view_;
};

} // namespace kalmo
