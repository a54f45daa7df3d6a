#pragma once

#include <QMainWindow>

namespace kalmo {

// The one main window of the show. Its content is built by the views of the
// subsystems as they join; it never gets smaller than 900 x 600.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 600;

    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace kalmo
