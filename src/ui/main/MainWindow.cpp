#include "ui/main/MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kalmo {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kalmo"));
    setMinimumSize(minimumWidth, minimumHeight);
    setCentralWidget(new QWidget(this));
    // The console wants room: most of the main display, never less than its minimum.
    QSize size(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size();
        if (room.isValid())
            size = QSize(std::max(minimumWidth, room.width() * 92 / 100), std::max(minimumHeight, room.height() * 92 / 100));
    }
    resize(size);
}

} // namespace kalmo
