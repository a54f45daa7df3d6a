#pragma once

#include <QByteArray>
#include <QString>

namespace kalmo {

// Plain file writing with every byte checked: a short write, a full disk or a file-size
// limit is a failure, never a shorter file reported as written.
class FileWriting {
public:
    // Writes all of `size` bytes to `fd`; false with errno set when the system refuses one.
    static bool writeAll(int fd, const char* data, qint64 size);
    // Copies the whole regular file open at `in` into the empty file open at `out`,
    // reading by offset (where `in` stands does not matter). Holes stay holes: only the
    // parts that hold data are read and written, so a sparse file is copied at the cost
    // of its data. False with errno set when the system refuses a read or a write.
    static bool copyFile(int in, int out);
    // Replaces the file at `path` with `bytes` in one step: a complete new file is written
    // beside it, flushed to the disk and renamed over it, so a reader sees the old file or
    // the new one, never a part. The new file keeps the old one's permissions; a new one
    // gets those the process's file-creation mask gives (which is never changed). On
    // failure the old file stays as it was and nothing is left beside it. Throws
    // FileSystemError.
    static void replaceAtomically(const QString& path, const QByteArray& bytes);
};

} // namespace kalmo
