#include "record/RecordingJournal.h"

#include "core/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

RecordingJournal::Entry::~Entry() {
    if (!kept_) ::unlink(QFile::encodeName(markerPath_).constData());
    if (lockFd_ >= 0) ::close(lockFd_);
}

RecordingJournal::RecordingJournal(QString folder) : folder_(std::move(folder)) {}

QString RecordingJournal::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("mervaloft/Kalmo/recordings being written"));
}

std::unique_ptr<RecordingJournal::Entry> RecordingJournal::begin(const QString& path, int fd, const QByteArray& token) const {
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
                        {"inode", static_cast<std::uint64_t>(info.st_ino)},
                        {"token", token.toStdString()}};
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

namespace {

using Repaired = RecordingJournal::Repaired;

// Rewrites a marker (held, open as `fd`) with `note`; false when it could not.
bool rewrite(int fd, const nlohmann::json& note) {
    const std::string text = note.dump();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    return writeAll(fd, text) && ::fdatasync(fd) == 0;
}

// For a path that is not there: whether its drive is (the nearest folder above it that
// is there lies on the device the file was on), so that the file was deleted; otherwise
// the drive is not mounted now.
bool driveIsThere(const QString& path, std::uint64_t device) {
    QString folder = QFileInfo(path).absolutePath();
    for (int depth = 0; depth < 256; ++depth) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0)
            return static_cast<std::uint64_t>(info.st_dev) == device;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) return false;
        folder = up;
    }
    return false;
}

struct Marker {
    QString path;
    std::uint64_t device = 0, inode = 0;
    std::optional<std::int64_t> born;
    QByteArray token;
    std::int64_t attempts = 0;
    std::int64_t madeAt = 0;  // when the marker was written (seconds)
    nlohmann::json note;
};

std::optional<Marker> readMarker(int fd) {
    std::string text(static_cast<std::size_t>(RecordingJournal::maxMarkerBytes), '\0');
    const ssize_t length = ::pread(fd, text.data(), text.size(), 0);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    auto note = nlohmann::json::parse(text, nullptr, false);
    if (!note.is_object() || !note.contains("path") || !note["path"].is_string() || !note.contains("device") ||
        !note["device"].is_number_unsigned() || !note.contains("inode") || !note["inode"].is_number_unsigned())
        return std::nullopt;
    Marker m;
    m.path = QString::fromStdString(note["path"].get<std::string>());
    m.device = note["device"].get<std::uint64_t>();
    m.inode = note["inode"].get<std::uint64_t>();
    if (note.contains("born") && note["born"].is_number_integer()) m.born = note["born"].get<std::int64_t>();
    if (note.contains("token") && note["token"].is_string()) m.token = QByteArray::fromStdString(note["token"].get<std::string>());
    if (note.contains("attempts") && note["attempts"].is_number_integer()) m.attempts = note["attempts"].get<std::int64_t>();
    m.note = std::move(note);
    struct stat info {};
    if (::fstat(fd, &info) == 0) m.madeAt = info.st_mtime;
    return m;
}

// What tells a file on the disk from another.
struct OnDisk {
    bool regular = false;
    std::uint64_t device = 0, inode = 0;
    std::optional<std::int64_t> born;
    std::int64_t changedAt = 0;  // seconds
};

// The file at `path` (relative to `dir`; links not followed), or open as `dir` when the
// path is empty; errno set when it cannot be read.
std::optional<OnDisk> onDisk(int dir, const char* path) {
    struct statx info {};
    const int flags = *path ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
    if (::statx(dir, path, flags, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &info) != 0) return std::nullopt;
    OnDisk d;
    d.regular = S_ISREG(info.stx_mode);
    d.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    d.inode = info.stx_ino;
    d.changedAt = info.stx_ctime.tv_sec;
    if (info.stx_mask & STATX_BTIME)
        d.born = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
    return d;
}

// Whether the birth time proves `d` the file the marker was made for.
bool bornAsNoted(const OnDisk& d, const Marker& m) { return m.born && d.born && *d.born == *m.born; }

// Whether `d` is the file the marker was made for: its inode, and its birth where the
// file system keeps it (then on whatever device the drive came back as), or its device.
bool isTheFileWritten(const OnDisk& d, const Marker& m) {
    if (!d.regular || d.inode != m.inode) return false;
    if (m.born && d.born) return *d.born == *m.born;
    return d.device == m.device;
}

bool sameFile(int fd, const Marker& m) {
    const auto d = onDisk(fd, "");
    return d && isTheFileWritten(*d, m);
}

// What became of one marker's file. `keep` is set when its marker must stay.
std::optional<Repaired> repairOne(const RecordingJournal& journal, int markerFd, const Marker& m, bool& keep,
                                  std::stop_token stop) {
    keep = false;
    const QByteArray native = QFile::encodeName(m.path);
    const auto forget = [&](const QString& why) {
        qCInfo(category()).noquote() << QStringLiteral("%1 was left unfinished by an earlier run, but %2").arg(m.path, why);
        return std::nullopt;
    };
    const auto waits = [&](int error) {
        keep = true;
        qCWarning(category()).noquote()
            << QStringLiteral("%1 was left unfinished by an earlier run and cannot be finished now (%2); it is finished "
                              "at a later start")
                   .arg(m.path, errnoText(error));
        Repaired r{m.path, Repaired::Result::waitsForDrive, {}};
        r.outcome.error = errnoText(error);
        return std::optional<Repaired>(r);
    };
    if (m.attempts >= RecordingJournal::maxAttempts) {
        qCCritical(category()).noquote()
            << QStringLiteral("%1: %2 repairs of it did not end (Kalmo stopped during each); it is left as it is")
                   .arg(m.path)
                   .arg(m.attempts);
        Repaired r{m.path, Repaired::Result::notTriedAgain, {}};
        r.outcome.error = QStringLiteral("%1 repairs of it did not end").arg(m.attempts);
        return r;
    }
    if (m.attempts > 0)
        qCWarning(category()).noquote()
            << QStringLiteral("%1: an earlier repair of it did not end (Kalmo stopped during it); it is taken up again").arg(m.path);
    // Looked at before it is opened: a device or a pipe is never opened.
    const auto there = onDisk(AT_FDCWD, native.constData());
    if (!there) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && driveIsThere(m.path, m.device)) return forget(QStringLiteral("is no longer there"));
        return waits(error);
    }
    if (!there->regular) return forget(QStringLiteral("what is there now is not a movie file"));
    if (!isTheFileWritten(*there, m)) return forget(QStringLiteral("is no longer the file that was written"));
    const int reading = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (reading < 0) return waits(errno);
    const auto opened = onDisk(reading, "");
    if (!opened || !isTheFileWritten(*opened, m)) {
        ::close(reading);
        return forget(QStringLiteral("is no longer the file that was written"));
    }
    const InPlaceMovieFinisher::Identity id = InPlaceMovieFinisher::identify(reading, m.token, stop);
    ::close(reading);
    if (id.stopped) {
        keep = true;  // a quit: looked at again at the next start
        return std::nullopt;
    }
    // An empty file as old as its marker (not one put there since).
    if (id.size == 0 && std::abs(there->changedAt - m.madeAt) <= 10) {
        // Made with its first picture, killed before its first fragment reached it: it
        // holds nothing, as the writer would have left it.
        ::unlink(native.constData());
        return forget(QStringLiteral("it held nothing yet and was removed"));
    }
    if (!id.movie && id.size > 0 && !m.token.isEmpty() && bornAsNoted(*opened, m)) {
        // The very file Kalmo made (its birth says so), its movie header unreadable: the
        // media cannot be indexed without it, and the operator is told.
        Repaired r{m.path, Repaired::Result::failed, {}};
        r.outcome.error = QStringLiteral("its movie header is damaged");
        qCCritical(category()).noquote()
            << QStringLiteral("%1 was left unfinished when Kalmo last stopped and cannot be finished: %2; it stays as it was left")
                   .arg(m.path, r.outcome.error);
        return r;
    }
    if (m.token.isEmpty() || !id.carriesToken) return forget(QStringLiteral("is no longer the recording that was written"));
    if (!id.fragmented) return forget(QStringLiteral("it was finished already"));

    const int movie = journal.openForWriting ? journal.openForWriting(native)
                                             : ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (movie < 0) return waits(errno);
    if (!sameFile(movie, m)) {
        ::close(movie);
        return forget(QStringLiteral("is no longer the file that was written"));
    }
    // The attempt is noted first: should the repair end the process, it is not tried again.
    nlohmann::json attempted = m.note;
    attempted["attempts"] = m.attempts + 1;
    if (!rewrite(markerFd, attempted)) {
        ::close(movie);
        return waits(errno ? errno : EIO);
    }
    InPlaceMovieFinisher::Options options;
    options.token = m.token;
    options.stop = stop;
    Repaired r{m.path, Repaired::Result::finished, InPlaceMovieFinisher::finish(movie, options)};
    ::close(movie);
    using Kind = InPlaceMovieFinisher::Outcome::Kind;
    switch (r.outcome.kind) {
    case Kind::stopped:
        // A quit, not a crash: the attempt does not count, and the next start goes on.
        keep = true;
        rewrite(markerFd, m.note);
        qCInfo(category()).noquote() << QStringLiteral("%1: its repair stopped at the quit; it goes on at the next start").arg(m.path);
        return std::nullopt;
    case Kind::notOurs: return forget(QStringLiteral("is no longer the recording that was written"));
    case Kind::alreadyStandard: return forget(QStringLiteral("it was finished already"));
    case Kind::finished:
        qCWarning(category()).noquote() << QStringLiteral("%1 was left unfinished when Kalmo last stopped; finished now: %2")
                                               .arg(m.path, RecordingJournal::account(r.outcome));
        return r;
    case Kind::failed: break;
    }
    if (r.outcome.diskError || r.outcome.leftBetween) {
        // The disk failed, not the file: it is tried again at the next start.
        keep = true;
        rewrite(markerFd, m.note);
        r.result = Repaired::Result::retryLater;
        qCCritical(category()).noquote()
            << QStringLiteral("%1 was left unfinished when Kalmo last stopped and could not be finished now: %2; %3")
                   .arg(m.path, r.outcome.error,
                        r.outcome.leftBetween ? QStringLiteral("it is finished at the next start")
                                              : QStringLiteral("it stays in fragments, and is tried again at the next start"));
        return r;
    }
    r.result = Repaired::Result::failed;
    qCCritical(category()).noquote()
        << QStringLiteral("%1 was left unfinished when Kalmo last stopped and cannot be finished: %2; it stays as it was left")
               .arg(m.path, r.outcome.error);
    return r;
}

QString seconds(double s) { return QString::number(s, 'f', 1) + QStringLiteral(" s"); }
} // namespace

QString RecordingJournal::account(const InPlaceMovieFinisher::Outcome& o) {
    QString text = seconds(o.keptSeconds) + QStringLiteral(" kept");
    QStringList lost;
    if (o.damagedSpots > 0)
        lost << (o.damagedSpots == 1 ? QStringLiteral("%1 lost at a damaged spot").arg(seconds(o.lostAtDamageSeconds))
                                     : QStringLiteral("%1 lost at %2 damaged spots").arg(seconds(o.lostAtDamageSeconds)).arg(o.damagedSpots));
    if (o.tailBytes > 0)
        lost << (lost.isEmpty() ? QStringLiteral("%1 lost at the end") : QStringLiteral("%1 at the end")).arg(seconds(o.lostAtEndSeconds));
    if (!lost.isEmpty()) text += QStringLiteral(", ") + lost.join(QStringLiteral(" and "));
    // Most of it gone is not said like a second gone.
    if (o.lostAtDamageSeconds + o.lostAtEndSeconds > o.keptSeconds) text = QStringLiteral("most of it lost: ") + text;
    return text;
}

RecordingJournal::Notice RecordingJournal::notice(const std::vector<Repaired>& repaired) {
    using Result = Repaired::Result;
    // The kinds in the order they are told: what was lost first.
    static constexpr Result order[] = {Result::failed, Result::notTriedAgain, Result::waitsForDrive, Result::finished};
    const auto kindOf = [](Result r) { return r == Result::retryLater ? Result::failed : r; };
    std::size_t counts[std::size(order)] = {};
    const auto slot = [&](Result r) {
        return static_cast<std::size_t>(std::find(std::begin(order), std::end(order), kindOf(r)) - std::begin(order));
    };
    for (const Repaired& r : repaired) ++counts[slot(r.result)];
    Notice notice;
    if (repaired.empty()) return notice;

    const auto name = [](const Repaired& r) { return QFileInfo(r.path).fileName(); };
    if (repaired.size() == 1) {
        const Repaired& r = repaired.front();
        switch (kindOf(r.result)) {
        case Result::failed: notice.text = QStringLiteral("Could not recover %1, left unfinished when Kalmo stopped").arg(name(r)); break;
        case Result::notTriedAgain: notice.text = QStringLiteral("Left %1 as it was: its repairs did not end").arg(name(r)); break;
        case Result::waitsForDrive:
            notice.text = QStringLiteral("%1 waits for its drive to be writable; it is finished at a later start").arg(name(r));
            break;
        default: notice.text = QStringLiteral("Recovered %1, left unfinished when Kalmo stopped").arg(name(r)); break;
        }
    } else {
        static const char* const parts[] = {"%1 not recovered", "%1 left as they were", "%1 waiting for their drive",
                                            "%1 recovered"};
        QStringList said;
        for (std::size_t k = 0; k < std::size(order); ++k)
            if (counts[k] > 0) said << QString::fromLatin1(parts[k]).arg(counts[k]);
        notice.text = QStringLiteral("Recordings left unfinished when Kalmo stopped: ") + said.join(QStringLiteral(", "));
    }

    // The list: failures first, each with what became of it.
    QStringList lines;
    std::size_t listed = 0;
    for (const Result kind : order)
        for (const Repaired& r : repaired) {
            if (kindOf(r.result) != kind) continue;
            if (listed == static_cast<std::size_t>(namesInList)) break;
            ++listed;
            switch (kind) {
            case Result::failed:
                lines << QStringLiteral("Not recovered: %1 (%2; %3)")
                             .arg(name(r), r.outcome.error,
                                  r.result == Result::retryLater ? QStringLiteral("it is tried again at the next start")
                                                                 : QStringLiteral("it stays as it was left"));
                break;
            case Result::notTriedAgain:
                lines << QStringLiteral("Left as it was: %1 (%2)").arg(name(r), r.outcome.error);
                break;
            case Result::waitsForDrive:
                lines << QStringLiteral("Waits for its drive to be writable: %1 (%2)").arg(name(r), r.outcome.error);
                break;
            default: lines << QStringLiteral("Recovered: %1 (%2)").arg(name(r), account(r.outcome)); break;
            }
        }
    if (repaired.size() > listed)
        lines << QStringLiteral("… and %1 more, each named in the log").arg(repaired.size() - listed);
    notice.list = lines.join(QLatin1Char('\n'));
    return notice;
}

std::vector<RecordingJournal::Repaired> RecordingJournal::repairAll(std::stop_token stop) const {
    std::vector<Repaired> repaired;
    const QStringList markers =
        QDir(folder_).entryList({QStringLiteral("*") + QLatin1String(markerSuffix)}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : markers) {
        // A quit: the markers not reached stay, for the next start.
        if (stop.stop_requested()) break;
        const QString marker = QDir(folder_).filePath(name);
        const QByteArray markerNative = QFile::encodeName(marker);
        struct stat info {};
        if (::lstat(markerNative.constData(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode)) {
            // Not one Kalmo made (a link, say): it goes, and nothing it names is touched.
            ::unlink(markerNative.constData());
            continue;
        }
        const int markerFd = ::open(markerNative.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (markerFd < 0) continue;
        // Held: its writer is alive (here or in another running copy).
        if (::flock(markerFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(markerFd);
            continue;
        }
        bool keep = false;
        if (const auto m = readMarker(markerFd))
            if (auto r = repairOne(*this, markerFd, *m, keep, stop)) repaired.push_back(std::move(*r));
        if (!keep) ::unlink(markerNative.constData());
        ::close(markerFd);
    }
    return repaired;
}

} // namespace kalmo
