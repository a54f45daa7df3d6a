#pragma once

#include <QObject>
#include <QString>

namespace kalmo {

// The application-wide commands of the menu bar, posted by name and handled by
// whichever window subscribes while it is shown. Posting delivers synchronously to
// every subscriber on the main thread; with nobody subscribed nothing happens.
class CommandNotifications : public QObject {
    Q_OBJECT
public:
    static const QString newShow;        // "kalmoNewShow"
    static const QString saveProject;    // "kalmoSaveProject"
    static const QString saveProjectAs;  // "kalmoSaveProjectAs"
    static const QString showHelp;       // "kalmoShowHelp"

    using QObject::QObject;

    // The process's one centre, made on first use.
    static CommandNotifications& defaultCenter();

    void post(const QString& name);

signals:
    void posted(const QString& name);
};

} // namespace kalmo
