#include "project/ProjectMediaFolder.h"

#include "project/FileWriting.h"
#include "project/HeldFile.h"
#include "project/ProjectError.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileCheck.h"
#include "sources/StillImageInput.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kalmo {

namespace {

QString quoted(const QString& path) { return QStringLiteral("\u201C%1\u201D").arg(path); }

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Keeps what may stand in a file name: no separators, no control characters.
QString withoutUnsafeCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QChar(0)) continue;
        if (c.category() == QChar::Other_Control) continue;
        out.append(c);
    }
    return out;
}

// At most `bytes` bytes of UTF-8, cut between characters.
QString clippedToBytes(const QString& text, int bytes) {
    if (bytes <= 0) return {};
    QString out = text;
    while (!out.isEmpty() && out.toUtf8().size() > bytes) {
        out.chop(1);
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    }
    return out;
}

QString safeExtension(const QString& extension) {
    const QString e = withoutUnsafeCharacters(extension);
    // An extension that is not a short word is not one a reader would recognise anyway.
    if (e.toUtf8().size() > 16 || e == QLatin1String(".") || e == QLatin1String("..")) return {};
    return e;
}

QString candidate(const QString& base, const QString& extension, qint64 n) {
    const QString suffix = n == 1 ? QString() : QStringLiteral(" %1").arg(n);
    const QString ext = extension.isEmpty() ? QString() : QStringLiteral(".") + extension;
    const int room = ProjectMediaFolder::maxFileNameBytes - int((suffix + ext).toUtf8().size());
    QString clipped = clippedToBytes(base, room);
    if (clipped.isEmpty()) clipped = QStringLiteral("file");
    return clipped + suffix + ext;
}

bool nameTaken(const QString& folder, const QString& name) {
    struct stat st {};
    return ::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Writes a new file with the first free name for `base` and `extension` in `folder`,
// filled by `fill(fd)` (false with errno set on failure), allowing at most `mode` (the
// file-creation mask narrows it). The file is written under a temporary name and held
// until it is whole and on the disk, and only then named, never over an existing file:
// a save that ends with the process (given up at quit, a crash) leaves no part of a
// file under a real name, and the next start clears what it left (ProjectLeftovers).
// A file that could not be finished is removed. Returns the name used.
template <typename Fill>
QString writeNewFile(const QString& base, const QString& extension, const QString& folder, mode_t mode, Fill fill) {
    QString name = ProjectMediaFolder::uniqueFileName(base, extension, folder);
    const auto fail = [&](int error) {
        throw FileSystemError(QStringLiteral("Couldn't write %1: %2")
                                  .arg(quoted(folder + QLatin1Char('/') + name), systemReason(error)));
    };
    std::unique_ptr<HeldFile> file;
    while (!file) {
        file = HeldFile::create(folder, ProjectMediaFolder::partialFileName(), mode);
        if (!file && errno != EEXIST) fail(errno);
    }
    if (!fill(file->fd()) || ::fdatasync(file->fd()) != 0) fail(errno);
    while (!file->nameAs(name)) {
        if (errno != EEXIST) fail(errno);
        name = ProjectMediaFolder::uniqueFileName(base, extension, folder);
    }
    return name;
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

QString ProjectMediaFolder::location(const QString& projectPath) {
    const QFileInfo info(projectPath);
    QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    return QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + name + QStringLiteral(" Media"));
}

QString ProjectMediaFolder::create(const QString& projectPath) {
    const QString folder = location(projectPath);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw FileSystemError(QStringLiteral("Couldn't create the media folder %1.").arg(quoted(folder)));
    return folder;
}

QString ProjectMediaFolder::safeBaseName(const QString& name) {
    const QString cleaned = withoutUnsafeCharacters(name);
    if (cleaned.trimmed().isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return QStringLiteral("file");
    return cleaned;
}

QString ProjectMediaFolder::uniqueFileName(const QString& baseName, const QString& extension, const QString& folder) {
    const QString base = safeBaseName(baseName);
    const QString ext = safeExtension(extension);
    for (qint64 n = 1;; ++n) {
        const QString name = candidate(base, ext, n);
        // A temporary name is never a file's own, so a sweep can never take a file for one.
        if (!isPartialFileName(name) && !nameTaken(folder, name)) return name;
    }
}

QString ProjectMediaFolder::partialFileName() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = QStringLiteral(".kalmo-partial-");
    for (int i = 0; i < 12; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return name;
}

bool ProjectMediaFolder::isPartialFileName(const QString& name) {
    // Read without a pattern kept for the process: the start's sweep asks this on a
    // thread that may run on through the exit, which puts such statics away.
    const QLatin1String prefix(".kalmo-partial-");
    if (name.size() != prefix.size() + 12 || !name.startsWith(prefix)) return false;
    return std::all_of(name.cbegin() + prefix.size(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
}

ProjectMediaFolder::Placed ProjectMediaFolder::copyMediaFile(const QString& sourcePath, const QString& displayName,
                                                             bool includeMedia, const std::optional<QString>& folder,
                                                             Content content) {
    const QFileInfo source(sourcePath);
    const PathPair kept{std::nullopt, source.absoluteFilePath()};
    if (!includeMedia || !folder) return {kept, {}};

    const QString canonicalFolder = QFileInfo(*folder).canonicalFilePath();
    const QString canonicalSource = source.canonicalFilePath();
    // A file that lies in the media folder already is the copy.
    if (!canonicalSource.isEmpty() && QFileInfo(canonicalSource).absolutePath() == canonicalFolder &&
        isRegularFile(canonicalSource))
        return {{QFileInfo(canonicalSource).fileName(), std::nullopt}, {}};

    const auto key = std::make_pair(canonicalFolder, canonicalSource);
    if (const auto it = copies_.find(key); it != copies_.end() && !canonicalSource.isEmpty()) {
        const QFileInfo copy(*folder + QLatin1Char('/') + it->second.fileName);
        const QFileInfo now(canonicalSource);
        if (copy.isFile() && copy.size() == it->second.size && now.size() == it->second.size &&
            now.lastModified() == it->second.modified)
            return {{it->second.fileName, std::nullopt}, {}};
    }

    // The gate every media file passes: opened without waiting (a fifo cannot hold the
    // save up), no link left in the path it opens, judged on the descriptor.
    const MediaFileCheck::Opened opened = MediaFileCheck::open(source.absoluteFilePath());
    if (opened.fd < 0) {
        if (opened.error != 0)
            throw FileSystemError(QStringLiteral("Couldn't copy %1: %2")
                                      .arg(quoted(source.absoluteFilePath()), systemReason(opened.error)));
        return {kept, opened.refusal};
    }
    Descriptor in(opened.fd);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        throw FileSystemError(
            QStringLiteral("Couldn't copy %1: %2").arg(quoted(source.absoluteFilePath()), systemReason(errno)));
    // What is copied is what was judged: the same descriptor.
    const QString notMedia = content == Content::picture ? StillImageInput::probe(in.get())
                                                         : FfmpegMediaPlayer::probe(in.get(), source.absoluteFilePath());
    if (!notMedia.isEmpty()) return {kept, notMedia};

    // A copy allows no more than its source does: a private clip stays private (never
    // the set-id bits, which a copy has no business carrying).
    const QString name = writeNewFile(displayName, source.suffix(), *folder, st.st_mode & 0777,
                                      [&](int out) { return FileWriting::copyFile(in.get(), out); });
    if (!canonicalSource.isEmpty())
        copies_[key] = Copy{name, static_cast<qint64>(st.st_size), QFileInfo(canonicalSource).lastModified()};
    return {{name, std::nullopt}, {}};
}

QString ProjectMediaFolder::refusalOf(const QString& path, Content content) {
    const MediaFileCheck::Opened opened = MediaFileCheck::open(path);
    if (opened.fd < 0) return opened.refusal;
    Descriptor in(opened.fd);
    const QString notMedia = content == Content::picture ? StillImageInput::probe(in.get())
                                                         : FfmpegMediaPlayer::probe(in.get(), path);
    if (!notMedia.isEmpty()) return notMedia;
    return QStringLiteral("It could not be opened when the show was recalled; recall the show again to use it.");
}

QString ProjectMediaFolder::writeStillImagePNG(const QImage& image, const QString& displayName, const QString& folder) {
    const auto key = std::make_pair(QFileInfo(folder).canonicalFilePath(), image.cacheKey());
    if (const auto it = stills_.find(key); it != stills_.end() && !image.isNull()) {
        const QFileInfo written(folder + QLatin1Char('/') + it->second.fileName);
        if (written.isFile() && written.size() == it->second.size && written.lastModified() == it->second.modified)
            return it->second.fileName;
    }
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (image.isNull() || !writer.write(image))
            throw ProjectError(ProjectError::Kind::stillImageNotWritten, displayName);
    }
    const QString name = writeNewFile(displayName, QStringLiteral("png"), folder, 0666,
                                      [&](int out) { return FileWriting::writeAll(out, png.constData(), png.size()); });
    const QFileInfo written(folder + QLatin1Char('/') + name);
    stills_[key] = Copy{name, written.size(), written.lastModified()};
    return name;
}

std::optional<QString> ProjectMediaFolder::resolve(const std::optional<QString>& relativePath,
                                                   const std::optional<QString>& absolutePath, const QString& folder) {
    if (relativePath) {
        if (!isPlainFileName(*relativePath)) return std::nullopt;
        const QString candidatePath = folder + QLatin1Char('/') + *relativePath;
        if (!isRegularFile(candidatePath)) return std::nullopt;
        // A link in the folder must not lead out of it.
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        const QString canonical = QFileInfo(candidatePath).canonicalFilePath();
        if (canonicalFolder.isEmpty() || QFileInfo(canonical).absolutePath() != canonicalFolder) return std::nullopt;
        return candidatePath;
    }
    if (absolutePath) {
        if (!absolutePath->startsWith(QLatin1Char('/')) || absolutePath->contains(QChar(0))) return std::nullopt;
        if (!isRegularFile(*absolutePath)) return std::nullopt;
        return *absolutePath;
    }
    return std::nullopt;
}

} // namespace kalmo
