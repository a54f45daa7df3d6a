#include "ui/main/MainWindow.h"

#include <QWidget>

namespace kalmo {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kalmo"));
    setMinimumSize(minimumWidth, minimumHeight);
    setCentralWidget(new QWidget(this));
    resize(1280, 800);
}

} // namespace kalmo
