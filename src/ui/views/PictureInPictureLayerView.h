#pragma once

#include "core/Scheduler.h"
#include "ui/views/PipBoxWidget.h"
#include "ui/views/PipLayerState.h"

#include <QWidget>
#include <vector>

namespace kalmo {

class MixerState;

// The PIP boxes over the Program canvas: one live box per slot of the mixer and, above
// them and never taking mouse input, the boxes of the frozen outgoing layout, which
// show only for the slots of a running PIP transition (see PipLayerState).
class PictureInPictureLayerView : public QWidget {
    Q_OBJECT
public:
    // `boxes` makes each box; without it, PictureInPictureOverlay boxes, whose live
    // boxes the operator drags.
    PictureInPictureLayerView(MixerState& mixer, Scheduler& scheduler, InputRef background,
                              PipBoxFactory boxes = {}, QWidget* parent = nullptr);
    ~PictureInPictureLayerView() override;

    void setBackground(const InputRef& background);
    PipLayerState& state() { return state_; }
    const std::vector<PipBoxWidget*>& liveBoxes() const { return live_; }
    const std::vector<PipBoxWidget*>& outgoingBoxes() const { return outgoing_; }
    // The opacity a box is drawn at now.
    static double boxOpacity(const QWidget* box);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncBoxes();
    void applyOpacities();

    MixerState& mixer_;
    PipBoxFactory boxes_;
    InputRef background_;
    PipLayerState state_;
    QWidget* liveLayer_;
    QWidget* outgoingLayer_;
    std::vector<PipBoxWidget*> live_;
    std::vector<PipBoxWidget*> outgoing_;
};

} // namespace kalmo
