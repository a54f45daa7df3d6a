/*
 * Watches key presses across the application, describes each Escape press by its window and
 * display, and clears the outputs when escapeTakesOutputsDown says so.
 */
#include "ui/main/EscapeKeyMonitor.h"

#include "ui/main/EscapeDecision.h"
#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kalmo {

EscapeKeyMonitor::EscapeKeyMonitor(OutputWindowController& outputs, ScreenSelectionManager& screens,
                                   QObject* parent)
    : QObject(parent), outputs_(outputs), screens_(screens) {
    // As an application-level filter it sees events before their receivers do.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

EscapeKeyMonitor::~EscapeKeyMonitor() {
    // The application object can already be gone when a late-destroyed monitor gets here, hence
    // the check.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool EscapeKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    EscapeKeyPress press;
    press.isEscape = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (!press.isEscape) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Qt also delivers key presses to window objects that are not widgets; those give null here
    // and lead to no clearing.
    QWidget* window = widget ? widget->window() : nullptr;
    press.hasWindow = window != nullptr;
    if (window) {
        press.inOutputWindow = qobject_cast<KeyableBorderlessWindow*>(window) != nullptr;
        press.displayNumber = screens_.idOf(window->screen());
    }
    if (escapeTakesOutputsDown(press, outputs_.screenForOutput())) outputs_.clearAll();
    return false;
}

} // namespace kalmo
