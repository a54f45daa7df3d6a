#include "project/FileWriting.h"

#include "project/ProjectError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

bool FileWriting::writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void FileWriting::replaceAtomically(const QString& path, const QByteArray& bytes) {
    const auto fail = [&](int error) {
        throw FileSystemError(QStringLiteral("Couldn't save \u201C%1\u201D: %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail(errno);
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail(error);
    };
    // The new file keeps the old one's permissions; a new one gets the usual ones.
    struct stat st {};
    mode_t mode = 0;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) discard(errno);
    if (!writeAll(fd, bytes.constData(), bytes.size())) discard(errno);
    if (::fsync(fd) != 0) discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(error);
    }
}

} // namespace kalmo
