#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <map>
#include <optional>
#include <utility>

namespace kalmo {

// The folder beside a show file that holds copies of its media ("Show.json" keeps them
// in "Show Media"), the naming of the files in it, copying media there, writing
// generated stills there as PNG files, and finding a saved media file again.
//
// Names that become file names are made safe (no path separators, no "." or "..", no
// control characters, at most 200 bytes) and an existing file is never overwritten: the
// next free name is taken. A file is copied into a folder once: a source that lies in
// the folder already, or that this object has copied there and that has not changed
// since, is referred to, not copied again. Main thread; blocks while it copies.
class ProjectMediaFolder {
public:
    static constexpr int maxFileNameBytes = 200;

    // What a saved input or music track records for one file: the bare file name inside
    // the media folder when the file lies there, else the source's absolute path.
    struct PathPair {
        std::optional<QString> relativePath;
        std::optional<QString> absolutePath;
        bool operator==(const PathPair&) const = default;
    };

    // The media folder of a show file: its name without the last extension followed by
    // " Media", in the show file's folder. Touches nothing.
    static QString location(const QString& projectPath);
    // The same folder, made with any missing parents. Throws FileSystemError.
    static QString create(const QString& projectPath);

    // `name` made fit to be a file name; "file" when nothing of it is left.
    static QString safeBaseName(const QString& name);
    // The first free name among "base.ext", "base 2.ext", "base 3.ext", ... in `folder`
    // (no dot without an extension), the base and the extension made safe first.
    static QString uniqueFileName(const QString& baseName, const QString& extension, const QString& folder);

    // Copies `sourcePath` into `folder` under `displayName` and the source's extension
    // when `includeMedia` is set and a folder is given; otherwise refers to the source by
    // its absolute path (not tested for existence). Throws FileSystemError.
    PathPair copyMediaFile(const QString& sourcePath, const QString& displayName, bool includeMedia,
                           const std::optional<QString>& folder);
    // Writes `image` as a PNG file named after `displayName` into `folder` and returns the
    // file name; the same picture written there before, and still there, is not written
    // again. Throws ProjectError (stillImageNotWritten) when the picture cannot be
    // encoded, FileSystemError when the file cannot be written.
    QString writeStillImagePNG(const QImage& image, const QString& displayName, const QString& folder);

    // The file a saved pair names, absent when there is none to open. A relative path is
    // only a bare file name inside `folder` (never "..", a separator or a link leading
    // out of it) and is the only one tried when present; else the absolute path. Either
    // must name a regular file (no folder, fifo or device).
    static std::optional<QString> resolve(const std::optional<QString>& relativePath,
                                          const std::optional<QString>& absolutePath, const QString& folder);

private:
    struct Copy {
        QString fileName;
        qint64 size = 0;
        QDateTime modified;
    };
    // (canonical folder, canonical source) -> the copy made there.
    std::map<std::pair<QString, QString>, Copy> copies_;
    // (canonical folder, the picture's cache key) -> the PNG file written there.
    std::map<std::pair<QString, qint64>, Copy> stills_;
};

} // namespace kalmo
