#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stop_token>
#include <sys/types.h>

namespace kalmo {

// A file this process makes under a temporary name and holds until it is whole: it is
// created new (never over anything) and locked (flock) before it holds a byte, then
// either given its real name or removed when let go. The lock goes with the process,
// so a file of a temporary name that nobody holds was left by a process that ended
// first (a save given up at quit, a crash, a kill): sweep() removes those, and only
// those, so another running process's files stay. (On a file system that takes no
// locks, files are made unheld and a sweep leaves them.) Any thread, one at a time per
// file.
class HeldFile {
public:
    // Makes `folder/name` with `mode` (narrowed by the process's file-creation mask).
    // Null with errno set when it cannot; EEXIST when the name is taken.
    static std::unique_ptr<HeldFile> create(const QString& folder, const QString& name, mode_t mode);
    // Removes the file unless it was given its name, and lets it go.
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    int fd() const { return fd_; }
    const QString& path() const { return path_; }

    // Gives the file the name `name` in its folder, never over an existing file (nor
    // through a link put there), and keeps it there when let go. False with errno set
    // when it cannot; EEXIST when the name is taken.
    bool nameAs(const QString& name);

    // Removes every regular file in `folder` whose name `isTemporary` accepts and that
    // no process holds, once `leftBehind` (given the file open and held, at the start)
    // agrees; returns the names removed. Everything else in the folder stays as it is.
    // Once `stop` is asked, it ends before its next file.
    static QStringList sweep(const QString& folder, const std::function<bool(const QString& name)>& isTemporary,
                             const std::function<bool(int fd)>& leftBehind = {}, const std::stop_token& stop = {});

private:
    HeldFile(QString folder, QString path, int fd) : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}

    QString folder_;
    QString path_;
    int fd_;
    bool named_ = false;
};

} // namespace kalmo
