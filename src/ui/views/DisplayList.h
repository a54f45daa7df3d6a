#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <vector>

namespace kalmo {

// One physical display as the system reports it.
struct DisplayInfo {
    QString name;
    QString model;
    QString serial;
    // In global desktop coordinates.
    QRect geometry;
    // The platform's screen object; none for displays that only tests know.
    QPointer<QScreen> screen;

    bool operator==(const DisplayInfo& o) const {
        return name == o.name && model == o.model && serial == o.serial && geometry == o.geometry &&
               screen == o.screen;
    }
};

// The connected displays, in the platform's order, and word of every change (a display
// plugged in or out, moved or resized). Main thread.
class DisplayList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::vector<DisplayInfo> displays() const = 0;

signals:
    void displaysChanged();
};

} // namespace kalmo
