#include "sources/MediaFileCheck.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

namespace {

// The kernel's and the devices' trees: reading them gives secrets or blocks, never media.
bool inSystemTree(const QByteArray& canonical) {
    for (const char* root : {"/proc", "/sys", "/dev"}) {
        const std::size_t n = std::strlen(root);
        if (canonical.startsWith(root) && (std::size_t(canonical.size()) == n || canonical[int(n)] == '/'))
            return true;
    }
    return false;
}

QString systemReason(int error) {
    if (error == ENOENT || error == ENOTDIR) return QStringLiteral("The file does not exist.");
    return QStringLiteral("The file cannot be read: %1.").arg(QString::fromLocal8Bit(std::strerror(error)));
}

const QString notRegular = QStringLiteral("It is not a regular file.");

} // namespace

MediaFileCheck::Opened MediaFileCheck::open(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0')) return {-1, systemReason(ENOENT), ENOENT};
    char resolved[PATH_MAX];
    if (!::realpath(name.constData(), resolved)) {
        const int error = errno;
        return {-1, systemReason(error), error};
    }
    const QByteArray canonical(resolved);
    if (inSystemTree(canonical)) return {-1, QStringLiteral("It is a system file, not a media file.")};

    // Judged before opening too: opening a device can already make it act.
    struct stat st {};
    if (::stat(canonical.constData(), &st) != 0) {
        const int error = errno;
        return {-1, systemReason(error), error};
    }
    if (!S_ISREG(st.st_mode)) return {-1, notRegular};
    // No link is left in the resolved path; one put in its place meanwhile is refused.
    const int fd = ::open(canonical.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return {-1, notRegular};
        return {-1, systemReason(error), error};
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {-1, notRegular};
    }
    // A regular file never blocks a read; the decoder reads it in the ordinary way.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, {}};
}

QString MediaFileCheck::notMediaReason() {
    return QStringLiteral("It holds no picture or sound that can be played.");
}

} // namespace kalmo
