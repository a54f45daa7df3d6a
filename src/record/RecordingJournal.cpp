#include "record/RecordingJournal.h"

#include "core/Log.h"
#include "record/RepairCrashNote.h"
#include "record/RepairNotice.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

// Where a marker's next note is written before it takes the marker's name, and where a
// crash of its repair writes the note that counts it. Not a marker's name: a start
// never takes either for one.
QByteArray nextNotePath(const QString& marker) { return QFile::encodeName(marker + QStringLiteral(".new")); }
QByteArray crashNotePath(const QString& marker) { return QFile::encodeName(marker + QStringLiteral(".crashed")); }

// Takes away whatever lies at `next`, a marker's next note's name, so that the note can
// be made there anew; nothing is followed. A folder (perhaps a user's, with what it
// holds) is moved aside to a free name beside it; anything else (a link, a file another
// name shares, a pipe) is unlinked, which leaves whatever it points to or shares as it
// is. 0, or the error (with `why` said for the operator) when it stays.
int clearNextNote(const QByteArray& next, QString& why) {
    const QString shown = QFile::decodeName(next);
    struct stat info {};
    if (::lstat(next.constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) return 0;
        why = QStringLiteral("what lies at %1 cannot be looked at (%2)").arg(shown, errnoText(error));
        return error;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(next.constData()) == 0 || errno == ENOENT) {
            if (!S_ISREG(info.st_mode))
                qCWarning(category()).noquote() << QStringLiteral("%1 was not a note of Kalmo's; it is removed").arg(shown);
            return 0;
        }
        const int error = errno;
        why = QStringLiteral("%1 at %2 cannot be removed (%3)")
                  .arg(S_ISLNK(info.st_mode) ? QStringLiteral("a link") : QStringLiteral("a file"), shown, errnoText(error));
        return error;
    }
    for (int n = 1; n <= 1000; ++n) {
        const QByteArray aside = next + (n == 1 ? QByteArray(" moved aside") : " moved aside " + QByteArray::number(n));
        int moved = ::renameat2(AT_FDCWD, next.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system that cannot promise not to replace: a name that is free now.
            struct stat there {};
            if (::lstat(aside.constData(), &there) == 0) continue;
            moved = ::rename(next.constData(), aside.constData());
        }
        if (moved == 0) {
            qCWarning(category()).noquote()
                << QStringLiteral("a folder lay at %1, where a note of Kalmo's is written; it is moved aside to %2 with what it holds")
                       .arg(shown, QFile::decodeName(aside));
            return 0;
        }
        const int error = errno;
        if (error == EEXIST || error == ENOTEMPTY || error == ENOTDIR) continue;
        why = QStringLiteral("a folder at %1 cannot be moved aside (%2)").arg(shown, errnoText(error));
        return error;
    }
    why = QStringLiteral("a folder at %1 cannot be moved aside (no free name beside it)").arg(shown);
    return EEXIST;
}

// Puts `note` at `marker` whole or not at all: it is written beside it, flushed to the
// disk and then renamed over it, so that a crash or a power cut at any moment leaves the
// old note or the new one, never a part or an empty marker. The new file is made anew
// (whatever lay at its name taken away) and locked before it takes the name, so that the
// marker stays held throughout. Its descriptor, or -1 (errno set, and `why` said for the
// operator when asked) with the marker as it was.
int placeMarker(const QString& marker, const nlohmann::json& note, QString* why = nullptr) {
    const QByteArray next = nextNotePath(marker);
    QString cause;
    const auto failed = [&](int error) {
        if (why) *why = cause.isEmpty() ? errnoText(error) : cause;
        errno = error;
        return -1;
    };
    if (const int error = clearNextNote(next, cause)) return failed(error);
    const int fd = ::open(next.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, note.dump()) || ::fdatasync(fd) != 0 ||
        ::rename(next.constData(), QFile::encodeName(marker).constData()) != 0) {
        const int error = errno ? errno : EIO;
        ::unlink(next.constData());
        ::close(fd);
        return failed(error);
    }
    syncFolder(QFileInfo(marker).absolutePath());
    return fd;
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
    nlohmann::json note{{"path", path.toStdString()},
                        {"device", static_cast<std::uint64_t>(info.st_dev)},
                        {"inode", static_cast<std::uint64_t>(info.st_ino)},
                        {"token", token.toStdString()},
                        {"made", static_cast<std::int64_t>(::time(nullptr))}};
    if (const auto born = birthOf(fd)) note["born"] = *born;
    // Locked before it has its name, and on the disk before the movie holds media.
    const int markerFd = placeMarker(marker, note);
    if (markerFd < 0) return nullptr;
    return std::make_unique<Entry>(marker, markerFd);
}

namespace {

using Repaired = RecordingJournal::Repaired;

// Rewrites the marker at `marker` (held, open as `fd`) with `note`, whole or not at all;
// `fd` is then the new marker's, held as the old one was. False (errno set) when it could
// not: the marker says what it said.
bool rewrite(const QString& marker, int& fd, const nlohmann::json& note, QString* why = nullptr) {
    const int next = placeMarker(marker, note, why);
    if (next < 0) return false;
    ::close(fd);
    fd = next;
    return true;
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
    std::int64_t attempts = 0;  // repairs of the file that crashed the process
    std::int64_t starts = 0;    // starts whose repair of the file never ended, whatever ended them
    std::int64_t madeAt = 0;    // when the marker was made (seconds)
    // What became of the file, kept until the operator has been told.
    std::optional<nlohmann::json> report;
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
    if (note.contains("starts") && note["starts"].is_number_integer()) m.starts = note["starts"].get<std::int64_t>();
    if (note.contains("report") && note["report"].is_object()) m.report = note["report"];
    struct stat info {};
    if (note.contains("made") && note["made"].is_number_integer())
        m.madeAt = note["made"].get<std::int64_t>();
    else if (::fstat(fd, &info) == 0)
        m.madeAt = info.st_mtime;
    m.note = std::move(note);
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

// What became of one marker's file, once its marker has been counted. `keep` is set
// when its marker must stay for a later repair.
std::optional<Repaired> examine(const RecordingJournal& journal, const Marker& m, bool& keep, std::stop_token stop) {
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
        Repaired r{m.path, Repaired::Result::waitsForDrive, {}, {}};
        r.outcome.error = errnoText(error);
        return std::optional<Repaired>(r);
    };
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
    if (!id.movie && id.typed && !m.token.isEmpty()) {
        // The file written (its inode, and its birth or its device say so) still starts
        // as the movie Kalmo made, but its movie header cannot be read: the media cannot
        // be indexed without it, and the operator is told. What no longer starts as a
        // movie is someone else's, written over it.
        Repaired r{m.path, Repaired::Result::failed, {}, {}};
        r.outcome.error = QStringLiteral("its movie header is damaged");
        qCCritical(category()).noquote()
            << QStringLiteral("%1 was left unfinished when Kalmo last stopped and cannot be finished: %2; it stays as it was left")
                   .arg(m.path, r.outcome.error);
        return r;
    }
    if (m.token.isEmpty() || !id.carriesToken) return forget(QStringLiteral("is no longer the recording that was written"));
    // Finished already; by a start that was ended before it told what it kept, when one
    // was at it: that is told now.
    if (!id.fragmented && m.starts == 0) return forget(QStringLiteral("it was finished already"));

    const int movie = journal.openForWriting ? journal.openForWriting(native)
                                             : ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (movie < 0) return waits(errno);
    if (!sameFile(movie, m)) {
        ::close(movie);
        return forget(QStringLiteral("is no longer the file that was written"));
    }
    InPlaceMovieFinisher::Options options;
    options.token = m.token;
    options.stop = stop;
    Repaired r{m.path, Repaired::Result::finished, InPlaceMovieFinisher::finish(movie, options), {}};
    ::close(movie);
    using Kind = InPlaceMovieFinisher::Outcome::Kind;
    switch (r.outcome.kind) {
    case Kind::stopped:
        // A quit, not a crash: the next start goes on.
        keep = true;
        qCInfo(category()).noquote() << QStringLiteral("%1: its repair stopped at the quit; it goes on at the next start").arg(m.path);
        return std::nullopt;
    case Kind::notOurs: return forget(QStringLiteral("is no longer the recording that was written"));
    case Kind::alreadyStandard:
        if (!r.outcome.finishedEarlier) return forget(QStringLiteral("it was finished already"));
        [[fallthrough]];
    case Kind::finished:
        qCWarning(category()).noquote() << QStringLiteral("%1 was left unfinished when Kalmo last stopped; finished now: %2")
                                               .arg(m.path, RecordingJournal::account(r.outcome));
        return r;
    case Kind::failed: break;
    }
    if (r.outcome.diskError || r.outcome.leftBetween) {
        // The disk failed, not the file: it is tried again at the next start.
        keep = true;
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

// The results a marker keeps as a report, by the names it keeps them under.
constexpr std::pair<Repaired::Result, const char*> reportedResults[] = {
    {Repaired::Result::finished, "finished"},
    {Repaired::Result::failed, "failed"},
    {Repaired::Result::notTriedAgain, "notTriedAgain"},
};

nlohmann::json reportOf(const Repaired& r) {
    const char* result = "failed";
    for (const auto& [kind, name] : reportedResults)
        if (kind == r.result) result = name;
    const InPlaceMovieFinisher::Outcome& o = r.outcome;
    return {{"result", result},           {"error", o.error.toStdString()},
            {"kept", o.keptSeconds},      {"lostAtDamage", o.lostAtDamageSeconds},
            {"lostAtEnd", o.lostAtEndSeconds}, {"damagedSpots", o.damagedSpots},
            {"tailBytes", o.tailBytes},   {"fragments", o.fragments},
            {"repairsCrashed", r.repairsCrashed}};
}

// What a report said, as it was found: whatever it holds, only what it names is told.
Repaired reported(const Marker& m, const QString& marker) {
    const nlohmann::json& j = *m.report;
    Repaired r{m.path, Repaired::Result::failed, {}, marker};
    const auto text = [&](const char* key) {
        return j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
    };
    const auto number = [&](const char* key) {
        const double v = j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0;
        return std::isfinite(v) && v >= 0 ? v : 0.0;
    };
    const QString result = text("result");
    for (const auto& [kind, name] : reportedResults)
        if (result == QLatin1String(name)) r.result = kind;
    r.outcome.kind = r.result == Repaired::Result::finished ? InPlaceMovieFinisher::Outcome::Kind::finished
                                                           : InPlaceMovieFinisher::Outcome::Kind::failed;
    r.outcome.error = text("error");
    r.repairsCrashed = j.contains("repairsCrashed") && j["repairsCrashed"].is_boolean() && j["repairsCrashed"].get<bool>();
    r.outcome.keptSeconds = number("kept");
    r.outcome.lostAtDamageSeconds = number("lostAtDamage");
    r.outcome.lostAtEndSeconds = number("lostAtEnd");
    r.outcome.damagedSpots = static_cast<std::int64_t>(std::min(number("damagedSpots"), 1e15));
    r.outcome.tailBytes = static_cast<std::int64_t>(std::min(number("tailBytes"), 1e15));
    r.outcome.fragments = static_cast<std::int64_t>(std::min(number("fragments"), 1e15));
    return r;
}

// What became of one marker's file. Its marker (held, open as `markerFd`) counts the
// start before the file is read at all, and a crash of the repair, and is put back as it
// was when the file must wait; a file the operator must be told of keeps its marker as a
// report until told (`forgetTold`). `keep` is set when the marker must stay.
std::optional<Repaired> repairOne(const RecordingJournal& journal, const QString& marker, int& markerFd, const Marker& m,
                                  bool& keep, std::stop_token stop) {
    keep = true;
    if (m.report) return reported(m, marker);  // not told yet: told now
    std::optional<Repaired> r;
    if (m.attempts >= RecordingJournal::maxAttempts || m.starts >= RecordingJournal::maxUnendedStarts) {
        const QString why = m.attempts >= RecordingJournal::maxAttempts
                                ? QStringLiteral("%1 repairs of it crashed").arg(m.attempts)
                                : QStringLiteral("%1 repairs of it did not end").arg(m.starts);
        qCCritical(category()).noquote() << QStringLiteral("%1: %2; it is left as it is").arg(m.path, why);
        r = Repaired{m.path, Repaired::Result::notTriedAgain, {}, {}};
        r->outcome.error = why;
        r->repairsCrashed = m.attempts >= RecordingJournal::maxAttempts;
    } else {
        if (m.starts > 0)
            qCWarning(category()).noquote()
                << QStringLiteral("%1: an earlier repair of it did not end (Kalmo stopped during it); it is taken up again").arg(m.path);
        // Counted before the file is read at all: a start that never ends it is known.
        nlohmann::json counted = m.note;
        counted["starts"] = m.starts + 1;
        QString why;
        if (!rewrite(marker, markerFd, counted, &why)) {
            // Nothing is read before the start is counted. The operator is told which file
            // is left and why; its marker stays as it was, for a later start.
            qCWarning(category()).noquote()
                << QStringLiteral("%1 was left unfinished by an earlier run and is not repaired now: its note cannot be "
                                  "written (%2); it is finished at a later start")
                       .arg(m.path, why);
            Repaired left{m.path, Repaired::Result::retryLater, {}, {}};
            left.outcome.error = QStringLiteral("its note cannot be written: %1").arg(why);
            return left;
        }
        nlohmann::json crashed = counted;
        crashed["attempts"] = m.attempts + 1;
        // The crash note's own name is cleared as a next note's is (should that fail, a
        // crash of this repair is not counted: its starts still bound it).
        const QByteArray crashNote = crashNotePath(marker);
        QString unused;
        clearNextNote(crashNote, unused);
        {
            const RepairCrashNote armed(marker, QFile::decodeName(crashNote), crashed.dump());
            r = examine(journal, m, keep, stop);
        }
        if (keep) {
            // It waits: its marker as it was, the start not counted.
            rewrite(marker, markerFd, m.note);
            return r;
        }
        if (!r) return std::nullopt;  // forgotten without a word: its marker goes
    }
    nlohmann::json report = m.note;
    report["report"] = reportOf(*r);
    keep = rewrite(marker, markerFd, report);
    if (keep) r->reportMarker = marker;
    return r;
}

} // namespace

QString RecordingJournal::account(const InPlaceMovieFinisher::Outcome& outcome) { return RepairNotice::account(outcome); }

RecordingJournal::Notice RecordingJournal::notice(const std::vector<Repaired>& repaired) { return RepairNotice::of(repaired); }

std::vector<RecordingJournal::Repaired> RecordingJournal::repairAll(std::stop_token stop) const {
    std::vector<Repaired> repaired;
    const QDir folder(folder_);
    // A note a crash cut short before it took its marker's name: its marker says what it
    // said before. One being written now is held by its writer, or new.
    const QDateTime aWhileAgo = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const QFileInfo& next : folder.entryInfoList({QStringLiteral("*") + QLatin1String(markerSuffix) + QStringLiteral(".*")},
                                                      QDir::Files | QDir::Hidden | QDir::System)) {
        if (next.lastModified().toUTC() > aWhileAgo) continue;
        const QByteArray native = QFile::encodeName(next.filePath());
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(native.constData());
        ::close(fd);
    }
    const QStringList markers = folder.entryList({QStringLiteral("*") + QLatin1String(markerSuffix)}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : markers) {
        // A quit: the markers not reached stay, for the next start.
        if (stop.stop_requested()) break;
        const QString marker = folder.filePath(name);
        const QByteArray markerNative = QFile::encodeName(marker);
        struct stat info {};
        if (::lstat(markerNative.constData(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode)) {
            // Not one Kalmo made (a link, say): it goes, and nothing it names is touched.
            ::unlink(markerNative.constData());
            continue;
        }
        int markerFd = ::open(markerNative.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (markerFd < 0) continue;
        // Held: its writer is alive (here or in another running copy). Held and given a
        // new note since it was opened: what was opened is no longer the marker.
        struct stat held {};
        if (::flock(markerFd, LOCK_EX | LOCK_NB) != 0 || ::fstat(markerFd, &held) != 0 ||
            ::lstat(markerNative.constData(), &info) != 0 || held.st_ino != info.st_ino || held.st_dev != info.st_dev) {
            ::close(markerFd);
            continue;
        }
        bool keep = false;
        if (const auto m = readMarker(markerFd)) {
            if (auto r = repairOne(*this, marker, markerFd, *m, keep, stop)) repaired.push_back(std::move(*r));
        } else {
            qCWarning(category()).noquote() << QStringLiteral("the note %1 cannot be read; it is removed").arg(marker);
        }
        if (!keep) ::unlink(markerNative.constData());
        ::close(markerFd);
    }
    return repaired;
}

void RecordingJournal::forgetTold(const std::vector<Repaired>& told) const {
    for (const Repaired& r : told)
        if (!r.reportMarker.isEmpty()) ::unlink(QFile::encodeName(r.reportMarker).constData());
}

} // namespace kalmo
