/*
 * Turns each posted name into one signal, so that senders and handlers need to share nothing but a
 * centre and the names defined here.
 */
#include "ui/main/CommandNotifications.h"

namespace kalmo {

const QString CommandNotifications::newShow = QStringLiteral("kalmoNewShow");
const QString CommandNotifications::saveProject = QStringLiteral("kalmoSaveProject");
const QString CommandNotifications::saveProjectAs = QStringLiteral("kalmoSaveProjectAs");
const QString CommandNotifications::showHelp = QStringLiteral("kalmoShowHelp");

CommandNotifications& CommandNotifications::defaultCenter() {
    static CommandNotifications center;
    return center;
}

void CommandNotifications::post(const QString& name) { emit posted(name); }

} // namespace kalmo
