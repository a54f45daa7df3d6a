#include "ui/views/QtDisplayList.h"

#include <QGuiApplication>

namespace kalmo {

QtDisplayList::QtDisplayList(QObject* parent) : DisplayList(parent) {
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watch(s);
        emit displaysChanged();
    });
    // The removed screen is still in the list while this signal runs: report the
    // change once it has left.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
            [this](QScreen*) { QMetaObject::invokeMethod(this, &DisplayList::displaysChanged, Qt::QueuedConnection); });
}

void QtDisplayList::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &DisplayList::displaysChanged);
}

std::vector<DisplayInfo> QtDisplayList::displays() const {
    std::vector<DisplayInfo> out;
    for (QScreen* s : QGuiApplication::screens())
        out.push_back(DisplayInfo{s->name(), s->model(), s->serialNumber(), s->geometry(), s});
    return out;
}

} // namespace kalmo
