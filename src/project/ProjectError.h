#pragma once

#include <QString>
#include <stdexcept>

namespace kalmo {

// The project operations' own failures. Each carries the text the operator reads in
// the main window's alert; what() gives the same text in UTF-8.
class ProjectError : public std::runtime_error {
public:
    enum class Kind {
        // A component an operation needs is not there (yet, or any more).
        notAttached,
        // The file is not a show file.
        decodeFailed,
        // A still picture of the show could not be turned into a picture file.
        stillImageNotWritten,
        // A show is still coming in from a recall.
        recallInProgress,
        // A save is still writing the show.
        saveInProgress,
        // A recall was dropped before its file was read, for another show operation.
        recallDropped,
    };

    // `subject` names the still for stillImageNotWritten, the show file for
    // recallDropped.
    explicit ProjectError(Kind kind, const QString& subject = {});

    Kind kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }

    static QString descriptionOf(Kind kind, const QString& subject = {});

private:
    Kind kind_;
};

// A file-system failure while reading, writing, copying or making a folder: the path
// concerned and the system's reason, as the operator reads it.
class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

} // namespace kalmo
