/*
 * Filters the whole application's events to stop repeated presses from reaching shortcuts. Genuine
 * releases are remembered, and each ShortcutOverride, which Qt sends before it looks for a
 * shortcut, is compared with the last one.
 */
#include "ui/style/ShortcutRepeatGuard.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace kalmo {

ShortcutRepeatGuard::ShortcutRepeatGuard(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

ShortcutRepeatGuard::~ShortcutRepeatGuard() {
    // The application object may already be gone when the guard is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool ShortcutRepeatGuard::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!key.isAutoRepeat()) {
            releasedKey_ = key.key();
            releasedAt_ = key.timestamp();
        }
        return false;
    }
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto& key = static_cast<QKeyEvent&>(*event);
    // Key and time must both match: released at 5000 and pressed at 5000 is a repeat, pressed at
    // 5001 is a new press.
    const bool repeat = key.isAutoRepeat() || (key.key() == releasedKey_ && key.timestamp() == releasedAt_);
    if (!repeat) return false;
    // Taken as the focused widget's own key: no shortcut is looked for.
    key.accept();
    return true;
}

} // namespace kalmo
