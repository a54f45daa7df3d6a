#pragma once

#include "ui/views/DisplayList.h"

#include <QWidget>

namespace kalmo {

// The window of one output: frameless, black, opaque, taking key events but no mouse
// events, with no pointer over it, covering its display and then made full screen there. Code that looks for
// the main window or handles keys tells output windows apart by this class.
class KeyableBorderlessWindow : public QWidget {
    Q_OBJECT
public:
    // Opens on `display` with `content` (taken over) filling it.
    KeyableBorderlessWindow(const DisplayInfo& display, QWidget* content);
    ~KeyableBorderlessWindow() override;

    QWidget* content() const { return content_; }

    const DisplayInfo& display() const { return display_; }
    // Whether the window stands on the display it was opened for.
    bool isOnTargetDisplay() const;
    bool isFullScreenNow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DisplayInfo display_;
    QWidget* content_;
};

} // namespace kalmo
