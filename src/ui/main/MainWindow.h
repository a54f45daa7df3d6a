#pragma once

#include <QMainWindow>

namespace kalmo {

// The one main window of the show. Its content is built by the views of the
// subsystems as they join; it never gets smaller than 900 x 600, nor smaller than its
// content needs, so no row of the console is ever cut off.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 600;

    explicit MainWindow(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    void followContentMinimum();
};

} // namespace kalmo
