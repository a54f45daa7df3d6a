#pragma once

#include "core/Scheduler.h"
#include "ui/views/OutputScreenOption.h"
#include "ui/views/OutputSurface.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace kalmo {

class ScreenSelectionManager;

using ScreenAssignment = std::map<qint64, std::uint32_t>;

// The assignment of outputs 1 to 5 to displays and the full-screen window of each
// assigned output. Every write of the assignment brings the windows in line: an output
// has at most one window, on the display it is assigned to; several outputs may share
// a display. A window whose display is unplugged closes, and opens again when the
// display comes back while the assignment stands. Clearing the assignment (Escape,
// closing the main window, quitting) closes every window. Main thread.
class OutputWindowController : public QObject {
    Q_OBJECT
public:
    // The full-screen request is checked this long after it is made.
    static constexpr double verifyDelay = 0.25;
    // Attempts 0 to 15 run; the next gives up.
    static constexpr int lastAttempt = 15;
    static const char* const gaveUpMessage;

    OutputWindowController(Scheduler& scheduler, ScreenSelectionManager& screens, QObject* parent = nullptr);
    ~OutputWindowController() override;

    // The maker of windows and their content; no window opens before it is set. The
    // factory must outlive the controller's windows.
    void configure(OutputWindowFactory* factory);

    const ScreenAssignment& screenForOutput() const { return screenForOutput_; }
    // Stores the assignment (also when unchanged) and brings the windows in line.
    void setScreenForOutput(const ScreenAssignment& assignment);
    // One output's display, or none to take it off its display.
    void setScreen(const std::optional<OutputScreenOption>& option, qint64 output);
    // Takes every output off its display.
    void clearAll() { setScreenForOutput({}); }

    void syncWindows();

    // The delay before engagement attempt n: 0.033 s per attempt, at most 0.3 s.
    static double attemptDelay(int attempt);

    // Open windows, by output, with the display each was opened for.
    std::map<qint64, std::uint32_t> openWindows() const;
    OutputSurface* window(qint64 output) const;
    // Clears the assignment when this widget (the main window) closes.
    void watchMainWindow(QObject* mainWindow);

signals:
    void screenForOutputChanged(const kalmo::ScreenAssignment& assignment);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct OpenWindow {
        std::uint32_t screenID = 0;
        std::unique_ptr<OutputSurface> surface;
        std::uint64_t serial = 0;
        TimerHandle pending;
    };

    void closeWindow(OpenWindow& window);
    void engage(qint64 output, std::uint64_t serial, int attempt);
    void engageStep(qint64 output, std::uint64_t serial, int attempt);
    void verify(qint64 output, std::uint64_t serial, int attempt);
    OpenWindow* find(qint64 output, std::uint64_t serial);

    Scheduler& scheduler_;
    ScreenSelectionManager& screens_;
    OutputWindowFactory* factory_ = nullptr;
    ScreenAssignment screenForOutput_;
    std::map<qint64, OpenWindow> windows_;
    std::uint64_t nextSerial_ = 1;
    QPointer<QObject> mainWindow_;
};

} // namespace kalmo
