#include "ui/style/SymbolIcon.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

namespace kalmo {

namespace {
QString pathOf(const QString& name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }

QHash<QString, QIcon>& iconCache() {
    static QHash<QString, QIcon> icons;
    return icons;
}
} // namespace

bool hasSymbol(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
    return QFile::exists(pathOf(name));
}

QIcon symbolIcon(const QString& name) {
    // Symbols are drawn on every repaint of the controls over live pictures: each
    // drawing is read and parsed once, and its icon keeps the pixmaps it has made.
    QHash<QString, QIcon>& icons = iconCache();
    const auto found = icons.constFind(name);
    if (found != icons.constEnd()) return *found;
    const QIcon icon = hasSymbol(name) ? QIcon(pathOf(name)) : QIcon();
    // Icons go with the application object, not after it.
    if (icons.isEmpty()) qAddPostRoutine([] { iconCache().clear(); });
    icons.insert(name, icon);
    return icon;
}

} // namespace kalmo
