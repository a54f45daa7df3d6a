#pragma once

#include "model/AnyInputSource.h"

#include <functional>
#include <memory>

class QWidget;

namespace kalmo {

// The live picture inside a monitor: a widget that shows the input handed to it (the
// single input, or the composed Program canvas with that input as Program). Where it
// draws nothing, what lies beneath shows through.
class MonitorPicture {
public:
    virtual ~MonitorPicture() = default;
    virtual QWidget* widget() = 0;
    virtual void setInput(const InputRef& input) = 0;
};

// Makes the picture of one monitor, a child of `parent`.
using MonitorPictureFactory = std::function<std::unique_ptr<MonitorPicture>(
    bool showsCompositedCanvas, bool crossfadeEnabled, QWidget* parent)>;

} // namespace kalmo
