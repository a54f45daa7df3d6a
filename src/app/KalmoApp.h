#pragma once

#include <QObject>
#include <memory>

class QApplication;

namespace kalmo {

class MainWindow;
class QtScheduler;
class Settings;

// The application shell: creates every long-lived component in a fixed order, shows
// the main window, and takes the components down in order when the application quits.
class KalmoApp : public QObject {
    Q_OBJECT
public:
    explicit KalmoApp(QApplication& app);
    ~KalmoApp() override;

    MainWindow& mainWindow() { return *mainWindow_; }
    void show();

private:
    QApplication& app_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<MainWindow> mainWindow_;
};

} // namespace kalmo
