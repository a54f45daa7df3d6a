#include "ui/main/MainWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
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

bool MainWindow::event(QEvent* e) {
    const bool handled = QMainWindow::event(e);
    if (e->type() == QEvent::LayoutRequest) followContentMinimum();
    return handled;
}

void MainWindow::followContentMinimum() {
    // The fixed floor alone would let the window squeeze the console below what its
    // rows need (the monitors' least heights), cutting the lower rows off.
    const QSize content = layout() ? layout()->totalMinimumSize() : QSize();
    const QSize least = QSize(minimumWidth, minimumHeight).expandedTo(content);
    if (least != minimumSize()) setMinimumSize(least);
}

} // namespace kalmo
