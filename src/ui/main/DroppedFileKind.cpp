/*
 * Sorts a dropped file by extension through Qt's MIME database and derives the input's name from
 * its path; neither step opens the file.
 */
#include "ui/main/DroppedFileKind.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace kalmo {

namespace {

bool isOrInherits(const QMimeType& type, const QString& prefix) {
    if (type.name().startsWith(prefix)) return true;
    // A type named outside the prefix can still descend from one inside it.
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(prefix)) return true;
    return false;
}

} // namespace

DroppedFileKind classifyDroppedFile(const QString& path) {
    static const QMimeDatabase db;
    const QString suffix = QFileInfo(path).suffix();
    // Only the extension counts: a folder or a file without one maps to no type.
    if (suffix.isEmpty()) return DroppedFileKind::mediaFile;
    // Looking up a made-up name keeps the rest of the real name out of it: show.tar.gz is looked
    // up as x.gz.
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + suffix);
    if (types.isEmpty()) return DroppedFileKind::mediaFile;
    const QMimeType& type = types.front();
    if (isOrInherits(type, QStringLiteral("image/"))) return DroppedFileKind::stillImage;
    if (isOrInherits(type, QStringLiteral("video/")) || isOrInherits(type, QStringLiteral("audio/")))
        return DroppedFileKind::mediaFile;
    return DroppedFileKind::ignored;
}

QString droppedInputName(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension, so .mov stays .mov while clip.v2.mov becomes
    // clip.v2.
    return dot > 0 ? name.left(dot) : name;
}

} // namespace kalmo
