#pragma once

#include "model/AnyInputSource.h"
#include "model/PictureInPictureConfig.h"

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>

namespace kalmo {

// One picture-in-picture box on a canvas: a child of the canvas's layer that places
// itself at the slot's centre and size (fractions of the canvas).
class PipBoxWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The size of the canvas the box stands on (the area of its parent).
    virtual void setCanvasSize(QSize size) = 0;
    // The slot to draw; live boxes are handed their slot again at every change.
    virtual void setSlot(const PictureInPictureConfig& slot) = 0;
    // The Program input under the boxes.
    virtual void setBackground(const InputRef& background) = 0;
};

// Makes the box of a PIP layer: `liveSlot` is the index in the mixer's slots that a
// live box stands for (and may write back to when dragged); none for the frozen boxes
// of an outgoing layout, which never take mouse input.
using PipBoxFactory = std::function<PipBoxWidget*(std::optional<std::size_t> liveSlot, QWidget* parent)>;

} // namespace kalmo
