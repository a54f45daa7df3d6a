/*
 * Clears the output assignment when Escape passes through, and returns false on every path so that
 * the key press travels on. An output window is recognised by its type, another window by the
 * display it stands on.
 */
#include "ui/views/OutputEscapeFilter.h"

#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QKeyEvent>
#include <QWidget>

namespace kalmo {

OutputEscapeFilter::OutputEscapeFilter(OutputWindowController& controller, ScreenSelectionManager& screens,
                                       QObject* parent)
    : QObject(parent), controller_(controller), screens_(screens) {}

bool OutputEscapeFilter::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first because the cast holds only for key events.
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || controller_.screenForOutput().empty()) return false;
    QWidget* window = widget->window();
    if (qobject_cast<KeyableBorderlessWindow*>(window)) {
        controller_.clearAll();
        return false;
    }
    const std::optional<std::uint32_t> id = screens_.idOf(window->screen());
    if (!id) return false;
    for (const auto& [output, screenID] : controller_.screenForOutput())
        if (screenID == *id) {
            // Clearing replaces the map this loop walks, so the loop must end right after it.
            controller_.clearAll();
            break;
        }
    return false;
}

} // namespace kalmo
