/*
 * Connects libavformat's buffered output to a file descriptor. The muxer fills the buffer, which
 * reaches the file through write() at a tracked position, and each completed write then tops up
 * the disk space reserved ahead. Seeking moves only that position, because pwrite does not use the
 * descriptor's own offset. The first two steps of finishing are always a flush and a look at the
 * remembered write error; close() then trims the file to its tracked size.
 */
#include "record/ReservedFileOutput.h"

#include "record/RecordingFileNames.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace kalmo {

namespace {
// Bytes waiting in this 64 KiB buffer are not yet counted in size_ or position_; a flush brings
// both up to date.
constexpr int ioBufferSize = 1 << 16;
// Space is set aside in steps of this size, so allocating stays rare.
constexpr std::int64_t allocationStep = 16 << 20;
// Tries of numbered names before giving up on a folder full of them.
constexpr int maxNumberedNames = 10000;

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
} // namespace

std::unique_ptr<ReservedFileOutput> ReservedFileOutput::create(const QString& path, QString& chosenPath,
                                                               QString& error) {
    // The first try uses the path as given, and numbering starts at 2. O_EXCL makes the check and
    // the creation one step, so two writers cannot both get the same name.
    for (int n = 1; n <= maxNumberedNames; ++n) {
        const QString candidate = n == 1 ? path : RecordingFileNames::numberedFileName(path, n);
        const QByteArray native = QFile::encodeName(candidate);
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            chosenPath = candidate;
            std::unique_ptr<ReservedFileOutput> out(new ReservedFileOutput(fd));
            if (!out->io_) {
                error = QStringLiteral("out of memory");
                // Destroying the object closes the descriptor before the name is removed, and the
                // return below then hands back null.
                out.reset();
                ::unlink(native.constData());
            }
            return out;
        }
        // Only a taken name is worth another number; a missing folder or a denied permission ends
        // the search at once.
        if (errno != EEXIST) {
            error = errnoText(errno);
            return nullptr;
        }
    }
    error = QStringLiteral("no free file name");
    return nullptr;
}

ReservedFileOutput::ReservedFileOutput(int fd) : fd_(fd) {
    // Allocated with av_malloc because libavformat may replace the buffer and free it with its own
    // allocator. A null io_ after construction is how create() learns of a failure.
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (!buffer) return;
    io_ = avio_alloc_context(buffer, ioBufferSize, 1, this, nullptr, &ReservedFileOutput::writePacket,
                             &ReservedFileOutput::seek);
    if (!io_) av_free(buffer);
}

ReservedFileOutput::~ReservedFileOutput() {
    // Must come first, since the final flush still needs the stream and its buffer.
    close();
    if (io_) {
        // Freed through the context, which holds the current buffer even if it was replaced;
        // avio_context_free does not release it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

// Asks the descriptor rather than the path, which could by now name another file. Once closed, the
// answer is false.
bool ReservedFileOutput::isUnlinked() const {
    struct stat info {};
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

QString ReservedFileOutput::writeErrorText() const { return writeErrno_ ? errnoText(writeErrno_) : QString(); }

int ReservedFileOutput::writePacket(void* opaque, std::uint8_t* data, int size) {
    return static_cast<ReservedFileOutput*>(opaque)->write(data, size);
}

int ReservedFileOutput::write(const std::uint8_t* data, int size) {
    if (fd_ < 0) return AVERROR(EBADF);
    int done = 0;
    // pwrite may take only part: if 40000 of 65536 bytes go out, the next round continues 40000
    // further on. After an error position_ stays where it was.
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, static_cast<std::size_t>(size - done), position_ + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            writeErrno_ = errno;
            return AVERROR(writeErrno_);
        }
        done += static_cast<int>(n);
    }
    position_ += size;
    // Patching 8 bytes at offset 100 of a 5000-byte file leaves the size at 5000.
    size_ = std::max(size_, position_);
    keepReserve();
    return size;
}

void ReservedFileOutput::keepReserve() {
    if (reservationUnsupported_ || spaceRunningOut_ || reserve_ <= 0) return;
    // With 8 MiB to reserve at position 10 MiB, need is 18 and target 34 MiB, so nothing more is
    // allocated until the position passes 26 MiB.
    const std::int64_t need = position_ + reserve_;
    if (allocatedEnd_ >= need) return;
    // Beyond the end of the file, so the file's size stays what was written.
    const std::int64_t target = need + allocationStep;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, allocatedEnd_, target - allocatedEnd_) == 0) {
        allocatedEnd_ = target;
        return;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        reservationUnsupported_ = true;
        return;
    }
    // No room for a whole step: take what is needed, and finish once even that fails.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, allocatedEnd_, need - allocatedEnd_) == 0) {
        allocatedEnd_ = need;
        return;
    }
    // Stays set and ends further attempts, but writing goes on within the space already held.
    spaceRunningOut_ = true;
}

std::int64_t ReservedFileOutput::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<ReservedFileOutput*>(opaque);
    // AVSEEK_FORCE is only a hint and is masked off. AVSEEK_SIZE asks for the size without moving.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return self->size_;
    case SEEK_SET: self->position_ = offset; break;
    case SEEK_CUR: self->position_ += offset; break;
    case SEEK_END: self->position_ = self->size_ + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (self->position_ < 0) self->position_ = 0;
    return self->position_;
}

void ReservedFileOutput::flush() {
    if (io_) avio_flush(io_);
}

void ReservedFileOutput::startWriteBack() {
    if (fd_ < 0) return;
    // Without this flush the kernel would not yet have the buffered bytes to write back.
    if (io_) avio_flush(io_);
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool ReservedFileOutput::syncToDisk() {
    if (fd_ < 0) return false;
    if (io_) avio_flush(io_);
    return writeErrno_ == 0 && ::fdatasync(fd_) == 0;
}

bool ReservedFileOutput::close() {
    if (fd_ < 0) return writeErrno_ == 0;
    if (io_) avio_flush(io_);
    bool ok = writeErrno_ == 0 && (!io_ || io_->error == 0);
    // Gives back the space set aside beyond the end of the file (its size is what it
    // holds: a truncation to it drops only the blocks set aside).
    if (allocatedEnd_ > 0 && ::ftruncate(fd_, size_) != 0) ok = false;
    if (::close(fd_) != 0) ok = false;
    // Cleared even when close failed: Linux has released the number by then, and closing it again
    // could hit another file.
    fd_ = -1;
    return ok;
}

} // namespace kalmo
