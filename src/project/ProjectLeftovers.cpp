#include "project/ProjectLeftovers.h"

#include "core/Log.h"
#include "core/UuidText.h"
#include "project/FileWriting.h"
#include "project/HeldFile.h"
#include "project/ProjectManager.h"
#include "project/ProjectMediaFolder.h"

#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kalmo {

namespace {

const QLoggingCategory& category() { return logCategory("ProjectManager"); }

constexpr const char* markerSuffix = ".save";
// A marker holds one folder's path; anything longer is not one of ours.
constexpr qint64 maxMarkerBytes = 64 * 1024;

// A lower-case UUID's text and the suffix. (Read without a pattern kept for the process:
// a sweep may run on through the exit, which puts such statics away.)
bool isMarkerName(const QString& name) {
    if (!name.endsWith(QLatin1String(markerSuffix))) return false;
    const QString uuid = name.chopped(qsizetype(qstrlen(markerSuffix)));
    return uuidFromText(uuid) && uuid == uuid.toLower();
}

// The folder a marker names; empty when it names none.
QString markedFolder(int fd) {
    QByteArray bytes(maxMarkerBytes + 1, '\0');
    qint64 size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + size, static_cast<std::size_t>(bytes.size() - size), size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += n;
    }
    if (size == 0 || size > maxMarkerBytes) return {};
    const QString folder = QFile::decodeName(bytes.left(size));
    return folder.startsWith(QLatin1Char('/')) ? folder : QString();
}

} // namespace

ProjectLeftovers::ProjectLeftovers(QString markerFolder, QString temporaryFolder)
    : markerFolder_(std::move(markerFolder)), temporaryFolder_(std::move(temporaryFolder)) {}

QString ProjectLeftovers::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("mervaloft/Kalmo/saves being written"));
}

std::unique_ptr<HeldFile> ProjectLeftovers::noteSaveInto(const QString& mediaFolder) const {
    if (markerFolder_.isEmpty() || !QDir().mkpath(markerFolder_)) {
        qCWarning(category()).noquote()
            << QStringLiteral("cannot note the save into %1: no folder %2").arg(mediaFolder, markerFolder_);
        return nullptr;
    }
    std::unique_ptr<HeldFile> marker;
    while (!marker) {
        marker = HeldFile::create(markerFolder_,
                                  QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(markerSuffix), 0600);
        if (!marker && errno != EEXIST) return nullptr;
    }
    const QByteArray path = QFile::encodeName(QDir(mediaFolder).absolutePath());
    // On the disk before the save writes into the folder.
    if (!FileWriting::writeAll(marker->fd(), path.constData(), path.size()) || ::fdatasync(marker->fd()) != 0)
        return nullptr;
    return marker;
}

QStringList ProjectLeftovers::sweep(const std::stop_token& stop) const {
    QStringList removed;
    const auto note = [&](const QString& path, const char* what) {
        qCInfo(category()).noquote() << QStringLiteral("removed %1, left by %2 that did not end").arg(path, what);
        removed << path;
    };
    const auto partial = [](const QString& name) { return ProjectMediaFolder::isPartialFileName(name); };
    if (!markerFolder_.isEmpty())
        HeldFile::sweep(
            markerFolder_, isMarkerName,
            [&](int fd) {
                const QString folder = markedFolder(fd);
                if (stop.stop_requested()) return false;
                if (folder.isEmpty()) return true;
                // A folder that cannot be read now keeps its marker for a later start.
                const int probe = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (probe < 0) return errno == ENOENT || errno == ENOTDIR;
                ::close(probe);
                for (const QString& name : HeldFile::sweep(folder, partial, {}, stop))
                    note(folder + QLatin1Char('/') + name, "a save");
                // So does one whose folder the sweep was stopped in.
                return !stop.stop_requested();
            },
            stop);
    if (!temporaryFolder_.isEmpty())
        for (const QString& name : HeldFile::sweep(temporaryFolder_, ProjectManager::isNewShowFileName, {}, stop))
            note(temporaryFolder_ + QLatin1Char('/') + name, "a new show");
    return removed;
}

} // namespace kalmo
