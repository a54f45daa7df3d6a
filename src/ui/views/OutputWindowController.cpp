/*
 * Keeps a map of open windows in line with the assignment of outputs to displays. Writes of the
 * assignment and changes of the display list both end in syncWindows, which closes what no longer
 * matches before it opens what is missing. A new window then goes through a chain of timed steps,
 * engage, engageStep and verify, until it is full screen on its display or the attempts run out.
 * The steps hold an output and a serial instead of a pointer, and look the window up again each
 * time they run.
 */
#include "ui/views/OutputWindowController.h"

#include "core/Log.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

namespace kalmo {

const char* const OutputWindowController::gaveUpMessage =
    "engageFullScreen gave up after 16 attempts — output window never entered a real fullscreen Space on the right display";

OutputWindowController::OutputWindowController(Scheduler& scheduler, ScreenSelectionManager& screens,
                                               QObject* parent)
    : QObject(parent), scheduler_(scheduler), screens_(screens) {
    // A display that comes, goes or changes opens and closes windows with it.
    connect(&screens_, &ScreenSelectionManager::availableScreensChanged, this, &OutputWindowController::syncWindows);
    // Quitting clears the assignment while the application object still exists; without one there
    // is nothing to connect to.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &OutputWindowController::clearAll);
}

OutputWindowController::~OutputWindowController() {
    // Closes the windows directly, so the assignment stays as it is and no signal goes out.
    for (auto& [output, window] : windows_) closeWindow(window);
}

// Opens nothing by itself: outputs already assigned get their windows at the next syncWindows.
void OutputWindowController::configure(OutputWindowFactory* factory) { factory_ = factory; }

void OutputWindowController::setScreenForOutput(const ScreenAssignment& assignment) {
    screenForOutput_ = assignment;
    // The windows are in line before the signal goes out, so a listener that asks for openWindows
    // sees the new state.
    syncWindows();
    emit screenForOutputChanged(screenForOutput_);
}

void OutputWindowController::setScreen(const std::optional<OutputScreenOption>& option, qint64 output) {
    // Works on a copy, so that a change to one output takes the same path as a whole new
    // assignment.
    ScreenAssignment next = screenForOutput_;
    if (option)
        next[output] = option->id;
    else
        next.erase(output);
    setScreenForOutput(next);
}

// Attempt 0 waits 0.033 s and attempt 8 waits 0.297 s; from attempt 9 on the cap of 0.3 s holds.
double OutputWindowController::attemptDelay(int attempt) { return std::min((attempt + 1) * 0.033, 0.3); }

void OutputWindowController::closeWindow(OpenWindow& window) {
    // A closed window's pending engagement steps go with it.
    window.pending.cancel();
    if (window.surface) window.surface->closeSurface();
    window.surface.reset();
}

void OutputWindowController::syncWindows() {
    // Close what no longer matches: another display, no display, or a display that is
    // no longer connected.
    for (auto it = windows_.begin(); it != windows_.end();) {
        const auto assigned = screenForOutput_.find(it->first);
        // A window is never moved: an output assigned to another display loses its window here and
        // gets a new one in the loop below.
        const bool keep = assigned != screenForOutput_.end() && assigned->second == it->second.screenID &&
                          screens_.display(it->second.screenID).has_value();
        if (keep) {
            ++it;
            continue;
        }
        closeWindow(it->second);
        it = windows_.erase(it);
    }
    // Open what is missing.
    for (const auto& [output, screenID] : screenForOutput_) {
        if (windows_.count(output)) continue;
        const std::optional<DisplayInfo> display = screens_.display(screenID);
        // The assignment stays when its display is absent, so a later sync can still open the
        // window.
        if (!display || !factory_) continue;
        std::unique_ptr<OutputSurface> surface = factory_->openOutputWindow(output, *display);
        if (!surface) continue;
        OpenWindow& window = windows_[output];
        window.screenID = screenID;
        window.surface = std::move(surface);
        // The serial tells this window from an earlier one of the same output, whose leftover
        // steps must not touch it.
        window.serial = nextSerial_++;
        engage(output, window.serial, 0);
    }
}

// Null means the step is out of date: the window is closed, or another one has taken its place
// under the same output.
OutputWindowController::OpenWindow* OutputWindowController::find(qint64 output, std::uint64_t serial) {
    const auto it = windows_.find(output);
    if (it == windows_.end() || it->second.serial != serial || !it->second.surface) return nullptr;
    return &it->second;
}

void OutputWindowController::engage(qint64 output, std::uint64_t serial, int attempt) {
    OpenWindow* window = find(output, serial);
    if (!window) return;
    // Attempt 16 ends the chain with a log line; the window stays open as it is.
    if (attempt > lastAttempt) {
        qCCritical(logCategory("OutputWindowController")) << gaveUpMessage;
        window->pending = {};
        return;
    }
    // The step may come due after the controller is gone, so it holds a guarded pointer.
    QPointer<OutputWindowController> self(this);
    window->pending = scheduler_.after(attemptDelay(attempt), [self, output, serial, attempt] {
        if (self) self->engageStep(output, serial, attempt);
    });
}

void OutputWindowController::engageStep(qint64 output, std::uint64_t serial, int attempt) {
    OpenWindow* window = find(output, serial);
    if (!window) return;
    // Full screen is not requested on the wrong display; the wait still uses up an attempt.
    if (!window->surface->isOnTargetDisplay()) {
        engage(output, serial, attempt + 1);
        return;
    }
    // Already full screen on the right display: the chain ends without a request.
    if (window->surface->isFullScreen()) {
        window->pending = {};
        return;
    }
    window->surface->enterFullScreen();
    QPointer<OutputWindowController> self(this);
    window->pending = scheduler_.after(verifyDelay, [self, output, serial, attempt] {
        if (self) self->verify(output, serial, attempt);
    });
}

// Runs verifyDelay after the request. If attempt 0 fails here, attempt 1 follows 0.066 s later.
void OutputWindowController::verify(qint64 output, std::uint64_t serial, int attempt) {
    OpenWindow* window = find(output, serial);
    if (!window) return;
    // The display is checked again because the window may have changed displays while going full
    // screen.
    if (window->surface->isFullScreen() && window->surface->isOnTargetDisplay()) {
        window->pending = {};
        return;
    }
    engage(output, serial, attempt + 1);
}

std::map<qint64, std::uint32_t> OutputWindowController::openWindows() const {
    std::map<qint64, std::uint32_t> out;
    for (const auto& [output, window] : windows_) out[output] = window.screenID;
    return out;
}

OutputSurface* OutputWindowController::window(qint64 output) const {
    const auto it = windows_.find(output);
    return it == windows_.end() ? nullptr : it->second.surface.get();
}

void OutputWindowController::watchMainWindow(QObject* mainWindow) {
    // Only one main window is watched at a time, so the filter leaves the old one first.
    if (mainWindow_) mainWindow_->removeEventFilter(this);
    mainWindow_ = mainWindow;
    if (mainWindow) mainWindow->installEventFilter(this);
}

bool OutputWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Only clears the assignment; the close event itself goes on as usual.
    if (watched == mainWindow_ && event->type() == QEvent::Close) clearAll();
    return QObject::eventFilter(watched, event);
}

} // namespace kalmo
