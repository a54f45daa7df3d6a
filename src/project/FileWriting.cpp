#include "project/FileWriting.h"

#include "project/ProjectError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

bool FileWriting::copyFile(int in, int out) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return false;
    const off_t size = st.st_size;
    std::vector<char> buffer(std::size_t(1) << 20);
    off_t at = 0;
    while (at < size) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            // Nothing but a hole is left.
            if (errno == ENXIO) break;
            return false;
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        for (off_t p = data; p < hole;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(off_t(buffer.size()), hole - p));
            const ssize_t n = ::pread(in, buffer.data(), want, p);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // The file got shorter meanwhile: what is left is copied as it now is.
            if (n == 0) {
                hole = p;
                break;
            }
            if (::lseek(out, p, SEEK_SET) != p || !writeAll(out, buffer.data(), n)) return false;
            p += n;
        }
        if (hole <= at) break;
        at = hole;
    }
    // The holes at the end, and between the parts, are only the file's length.
    return ::ftruncate(out, size) == 0;
}

namespace {

// A name beside `target` that nothing has yet, with six random letters or digits.
QByteArray temporaryBeside(const QByteArray& target) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = target + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return name;
}

} // namespace

void FileWriting::replaceAtomically(const QString& path, const QByteArray& bytes) {
    const auto fail = [&](int error) {
        throw FileSystemError(QStringLiteral("Couldn't save \u201C%1\u201D: %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    const QByteArray target = QFile::encodeName(path);
    // The old file's permissions, kept; a new file is made with the usual ones, which the
    // kernel narrows by the process's mask as it creates it (the mask is never touched:
    // other threads create files meanwhile).
    struct stat st {};
    const bool replacing = ::stat(target.constData(), &st) == 0;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = temporaryBeside(target);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) fail(errno);
    }
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail(error);
    };
    if (replacing && ::fchmod(fd, st.st_mode & 07777) != 0) discard(errno);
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
