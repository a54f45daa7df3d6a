#pragma once

#include <QObject>

namespace kalmo {

class OutputWindowController;
class ScreenSelectionManager;

// The main window's application-wide key monitor: Escape pressed in an output window,
// or in an ordinary window standing on a display that an output uses, clears every
// output's display, which closes every output window. It never consumes the key press.
class EscapeKeyMonitor : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application until destroyed.
    EscapeKeyMonitor(OutputWindowController& outputs, ScreenSelectionManager& screens, QObject* parent = nullptr);
    ~EscapeKeyMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OutputWindowController& outputs_;
    ScreenSelectionManager& screens_;
};

} // namespace kalmo
