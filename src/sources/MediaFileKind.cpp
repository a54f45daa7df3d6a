#include "sources/MediaFileKind.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace kalmo {

namespace {

bool isOrInherits(const QMimeType& type, const QString& prefix) {
    if (type.name().startsWith(prefix)) return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(prefix)) return true;
    return false;
}

} // namespace

MediaFileKind mediaFileKindForPath(const QString& path) {
    static const QMimeDatabase db;
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty()) return MediaFileKind::mediaFile;
    // One extension may name several types (".ts" is a translation and a transport
    // stream): a picture or a media type among them wins over any other.
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + suffix.toLower());
    if (types.isEmpty()) return MediaFileKind::mediaFile;
    for (const QMimeType& type : types)
        if (isOrInherits(type, QStringLiteral("image/"))) return MediaFileKind::stillImage;
    for (const QMimeType& type : types)
        if (isOrInherits(type, QStringLiteral("video/")) || isOrInherits(type, QStringLiteral("audio/")))
            return MediaFileKind::mediaFile;
    return MediaFileKind::other;
}

QString inputNameForPath(const QString& path) { return QFileInfo(path).completeBaseName(); }

} // namespace kalmo
