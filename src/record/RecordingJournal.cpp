#include "record/RecordingJournal.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

namespace {
const QLoggingCategory& category() { return logCategory("RecordingManager"); }

constexpr const char* markerSuffix = ".recording";

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// When the file was made (nanoseconds), where the file system keeps it: with the inode it
// tells a file from a later one that was given the same inode number.
std::optional<std::int64_t> birthOf(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME)) return std::nullopt;
    return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

RecordingJournal::Entry::~Entry() {
    ::unlink(QFile::encodeName(markerPath_).constData());
    if (lockFd_ >= 0) ::close(lockFd_);
}

RecordingJournal::RecordingJournal(QString folder) : folder_(std::move(folder)) {}

QString RecordingJournal::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("mervaloft/Kalmo/recordings being written"));
}

std::unique_ptr<RecordingJournal::Entry> RecordingJournal::begin(const QString& path, int fd) const {
    struct stat info {};
    if (folder_.isEmpty() || ::fstat(fd, &info) != 0) return nullptr;
    if (!QDir().mkpath(folder_)) {
        qCWarning(category()).noquote() << QStringLiteral("cannot note %1 as being written: no folder %2").arg(path, folder_);
        return nullptr;
    }
    const QString marker =
        QDir(folder_).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(markerSuffix));
    const int markerFd = ::open(QFile::encodeName(marker).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (markerFd < 0) return nullptr;
    nlohmann::json note{{"path", path.toStdString()},
                        {"device", static_cast<std::uint64_t>(info.st_dev)},
                        {"inode", static_cast<std::uint64_t>(info.st_ino)}};
    if (const auto born = birthOf(fd)) note["born"] = *born;
    // Locked before it says anything, and on the disk before the movie holds media.
    const bool made = ::flock(markerFd, LOCK_EX | LOCK_NB) == 0 && writeAll(markerFd, note.dump()) &&
                      ::fdatasync(markerFd) == 0;
    if (!made) {
        ::unlink(QFile::encodeName(marker).constData());
        ::close(markerFd);
        return nullptr;
    }
    syncFolder(folder_);
    return std::make_unique<Entry>(marker, markerFd);
}

std::vector<RecordingJournal::Repaired> RecordingJournal::repairAll() const {
    std::vector<Repaired> repaired;
    const QStringList markers =
        QDir(folder_).entryList({QStringLiteral("*") + QLatin1String(markerSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : markers) {
        const QString marker = QDir(folder_).filePath(name);
        const QByteArray markerNative = QFile::encodeName(marker);
        const int markerFd = ::open(markerNative.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (markerFd < 0) continue;
        // Held: its writer is alive (here or in another running copy).
        if (::flock(markerFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(markerFd);
            continue;
        }
        std::string text(static_cast<std::size_t>(maxMarkerBytes), '\0');
        const ssize_t length = ::pread(markerFd, text.data(), text.size(), 0);
        text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        const auto note = nlohmann::json::parse(text, nullptr, false);
        const bool readable = note.is_object() && note.contains("path") && note["path"].is_string() &&
                              note.contains("device") && note["device"].is_number_unsigned() &&
                              note.contains("inode") && note["inode"].is_number_unsigned();
        if (readable) {
            const QString path = QString::fromStdString(note["path"].get<std::string>());
            const int movie = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            struct stat info {};
            bool same = movie >= 0 && ::fstat(movie, &info) == 0 && S_ISREG(info.st_mode) &&
                        static_cast<std::uint64_t>(info.st_dev) == note["device"].get<std::uint64_t>() &&
                        static_cast<std::uint64_t>(info.st_ino) == note["inode"].get<std::uint64_t>();
            if (same && note.contains("born") && note["born"].is_number_integer())
                if (const auto born = birthOf(movie)) same = *born == note["born"].get<std::int64_t>();
            if (same) {
                repaired.push_back({path, InPlaceMovieFinisher::finish(movie)});
            } else {
                qCInfo(category()).noquote()
                    << QStringLiteral("%1 was left unfinished by an earlier run, but is no longer there").arg(path);
            }
            if (movie >= 0) ::close(movie);
        }
        ::unlink(markerNative.constData());
        ::close(markerFd);
    }
    return repaired;
}

} // namespace kalmo
