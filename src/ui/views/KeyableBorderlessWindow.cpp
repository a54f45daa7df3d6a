#include "ui/views/KeyableBorderlessWindow.h"

#include <QPalette>
#include <QWindow>

namespace kalmo {

KeyableBorderlessWindow::KeyableBorderlessWindow(const DisplayInfo& display, QWidget* content)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), display_(display), content_(content) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // The audience never sees the pointer on an output.
    setCursor(Qt::BlankCursor);
    setWindowTitle(QStringLiteral("Kalmo Output"));
    if (content_) {
        content_->setParent(this);
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The window is placed on its display before it is first shown.
    winId();
    if (display_.screen && windowHandle()) windowHandle()->setScreen(display_.screen);
    setGeometry(display_.geometry);
    show();
    raise();
    activateWindow();
}

KeyableBorderlessWindow::~KeyableBorderlessWindow() = default;

bool KeyableBorderlessWindow::isOnTargetDisplay() const {
    if (display_.screen) return screen() == display_.screen;
    // A display the platform does not know as a screen: judged by where the window is.
    return display_.geometry.contains(geometry().center());
}

bool KeyableBorderlessWindow::isFullScreenNow() const { return windowState() & Qt::WindowFullScreen; }

void KeyableBorderlessWindow::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(rect());
}

} // namespace kalmo
