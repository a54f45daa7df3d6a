#include "project/FileWriting.h"

#include "project/ProjectError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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
