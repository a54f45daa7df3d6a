#include "ui/style/SymbolIcon.h"

#include <QFile>

namespace kalmo {

namespace {
QString pathOf(const QString& name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }
} // namespace

bool hasSymbol(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
    return QFile::exists(pathOf(name));
}

QIcon symbolIcon(const QString& name) {
    if (!hasSymbol(name)) return {};
    return QIcon(pathOf(name));
}

} // namespace kalmo
