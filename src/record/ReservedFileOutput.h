#pragma once

#include <QString>
#include <cstdint>
#include <memory>

struct AVIOContext;

namespace kalmo {

// The byte stream a movie file is written through. The file is created new, never
// opened over an existing one, and the output keeps disk space allocated ahead of
// what it has written: when the disk fills up, the space already set aside is enough
// to finish the movie (its index is written last, after the media), so a full disk
// ends a recording with a playable, finished file instead of a broken one. Where the
// file system cannot set space aside, writing goes on without it. One thread at a time.
class ReservedFileOutput {
public:
    // Creates `path` exclusively, or, when that name is taken, the first free one of
    // numberedFileName(path, 2), (3), ...; null with `error` set when no file could be
    // made. `chosenPath` receives the path made.
    static std::unique_ptr<ReservedFileOutput> create(const QString& path, QString& chosenPath, QString& error);
    ~ReservedFileOutput();
    ReservedFileOutput(const ReservedFileOutput&) = delete;
    ReservedFileOutput& operator=(const ReservedFileOutput&) = delete;

    // The stream for the muxer (seekable, owned by this object).
    AVIOContext* io() const { return io_; }
    // The file, open for reading and writing, for finishing it in place once the muxer
    // is done (flush() first); setEnd() then tells where the file now ends.
    int descriptor() const { return fd_; }
    void flush();
    void setEnd(std::int64_t size) { size_ = position_ = size; }
    // Bytes to keep allocated beyond the write position.
    void setReserve(std::int64_t bytes) { reserve_ = bytes; }
    std::int64_t reserve() const { return reserve_; }
    // The disk could not set aside more space: the file must be finished now, within
    // what is still set aside.
    bool isSpaceRunningOut() const { return spaceRunningOut_; }
    // A write failed; the text of the system's error.
    bool hasWriteError() const { return writeErrno_ != 0; }
    int writeErrno() const { return writeErrno_; }
    QString writeErrorText() const;
    std::int64_t bytesWritten() const { return size_; }
    // Starts writing what was written so far to the disk, without waiting for it, so a
    // power cut loses only the last moments.
    void startWriteBack();
    // Writes everything to the disk and waits for it. False when it could not.
    bool syncToDisk();
    // The file has no name left (it, or the folder holding it, was deleted): whatever
    // is written goes nowhere. One system call.
    bool isUnlinked() const;

    // Flushes, gives back the space set aside beyond the end, and closes. False when
    // anything could not be written.
    bool close();

private:
    explicit ReservedFileOutput(int fd);
    static int writePacket(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    int write(const std::uint8_t* data, int size);
    void keepReserve();

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    std::int64_t position_ = 0;
    std::int64_t size_ = 0;
    std::int64_t allocatedEnd_ = 0;
    std::int64_t reserve_ = 0;
    bool reservationUnsupported_ = false;
    bool spaceRunningOut_ = false;
    int writeErrno_ = 0;
};

} // namespace kalmo
