#pragma once

#include <QObject>

namespace kalmo {

class OutputWindowController;
class ScreenSelectionManager;

// Watches every key press of the application: Escape pressed in an output window, or
// in another window that stands on a display an output is shown on, takes every output
// off its display. The key press still reaches its window.
class OutputEscapeFilter : public QObject {
    Q_OBJECT
public:
    OutputEscapeFilter(OutputWindowController& controller, ScreenSelectionManager& screens,
                       QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OutputWindowController& controller_;
    ScreenSelectionManager& screens_;
};

} // namespace kalmo
