#pragma once

#include "model/AnyInputSource.h"
#include "model/CanvasMode.h"

#include <QObject>
#include <QUuid>
#include <optional>
#include <vector>

namespace kalmo {

using OptionalId = std::optional<QUuid>;
using InputList = std::vector<InputRef>;

// What the input managers follow of the live show: the inputs in strip order, Program,
// Preview and the canvas, each with its change signal (sent after the store, carrying
// the new value). The live mixer state is the one implementation; the managers of
// network sources drive tally and quality from it without depending on the mixer.
// Main thread.
class ShowInputState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ShowInputState() override = default;

    virtual const InputList& inputs() const = 0;
    virtual const OptionalId& previewInputID() const = 0;
    virtual const OptionalId& programInputID() const = 0;
    virtual CanvasMode canvasMode() const = 0;

signals:
    void inputsChanged(const kalmo::InputList& inputs);
    void previewInputIDChanged(const kalmo::OptionalId& id);
    void programInputIDChanged(const kalmo::OptionalId& id);
    void canvasModeChanged(kalmo::CanvasMode mode);
};

} // namespace kalmo
