#include "project/HeldFile.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

std::unique_ptr<HeldFile> HeldFile::create(const QString& folder, const QString& name, mode_t mode) {
    const QString path = folder + QLatin1Char('/') + name;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    // A sweep may find the file between its making and its lock: it then holds it, or
    // has removed it already. Either way the name counts as taken. Where the file
    // system takes no locks at all, the file goes unheld: a sweep cannot lock it either,
    // so it never removes it.
    struct stat st {};
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((!held && errno == EWOULDBLOCK) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        errno = EEXIST;
        return nullptr;
    }
    return std::unique_ptr<HeldFile>(new HeldFile(folder, path, fd));
}

HeldFile::~HeldFile() {
    // Removed while still held, so no sweep ever sees it let go under its temporary name.
    if (!named_) ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
}

bool HeldFile::nameAs(const QString& name) {
    const QByteArray from = QFile::encodeName(path_);
    const QString target = folder_ + QLatin1Char('/') + name;
    const QByteArray to = QFile::encodeName(target);
    bool done = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    if (!done && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        // A file system that cannot rename without replacing (a network share): a second
        // link under the name, which is never made over anything, then the first goes.
        done = ::link(from.constData(), to.constData()) == 0;
        if (done) {
            ::unlink(from.constData());
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            // Nor links: the name is looked at just before the rename.
            struct stat st {};
            if (::lstat(to.constData(), &st) == 0) {
                errno = EEXIST;
                return false;
            }
            done = errno == ENOENT && ::rename(from.constData(), to.constData()) == 0;
        }
    }
    if (!done) return false;
    path_ = target;
    named_ = true;
    return true;
}

QStringList HeldFile::sweep(const QString& folder, const std::function<bool(const QString&)>& isTemporary,
                            const std::function<bool(int)>& leftBehind, const std::stop_token& stop) {
    QStringList removed;
    if (stop.stop_requested()) return removed;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return removed;
    const int at = ::dirfd(dir);
    while (!stop.stop_requested()) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporary(name)) continue;
        // Only a regular file is opened: never a fifo, a device or a link.
        struct stat seen {};
        if (::fstatat(at, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
        int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(at, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat now {};
        // Held by nobody: its process has ended. Removed only while it is still the
        // file that was looked at.
        const bool gone = ::fstat(fd, &held) == 0 && held.st_dev == seen.st_dev && held.st_ino == seen.st_ino &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && (!leftBehind || leftBehind(fd)) &&
                          ::fstatat(at, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
                          ::unlinkat(at, entry->d_name, 0) == 0;
        ::close(fd);
        if (gone) removed << name;
    }
    ::closedir(dir);
    return removed;
}

} // namespace kalmo
