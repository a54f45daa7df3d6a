/*
 * Places and raises top-level windows. The centred variant moves the window first and then shows
 * it, so it does not appear elsewhere and jump.
 */
#include "ui/style/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kalmo {

void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

void showCentredInFront(QWidget& window) {
    // Without a screen the window is shown where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    bringToFront(window);
}

} // namespace kalmo
