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
// since, is referred to, not copied again.
//
// Only media are copied: a source passes the check every media file passes before it is
// opened (MediaFileCheck: a regular file outside the system's trees, judged on the
// descriptor it is read from) and then the check its input makes of it (it decodes as a
// picture, or as a playable picture or sound), made of that very descriptor, from which
// it is then copied. Anything else keeps its path. A file is copied or written under a
// temporary name (partialFileName) and named only once it is whole. Blocks while it
// copies; one thread at a time.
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
    // A temporary name is never taken.
    static QString uniqueFileName(const QString& baseName, const QString& extension, const QString& folder);
    // The name of a file being copied or written into the folder, until it is whole: a
    // new random one of a form that no file of the show is ever given (".kalmo-partial-"
    // and 12 letters or digits), and whether `name` has that form.
    static QString partialFileName();
    static bool isPartialFileName(const QString& name);

    // What a copied file must hold: a picture (a still's file), or picture or sound that
    // plays (a video file's, a music track's).
    enum class Content { picture, playable };

    // Where one file went: its path pair, and when it is not media, why it was not copied.
    struct Placed {
        PathPair pair;
        // Empty when the file was copied or referred to as asked.
        QString refusal;
        bool operator==(const Placed&) const = default;
    };

    // Copies `sourcePath` into `folder` under `displayName` and the source's extension
    // when `includeMedia` is set and a folder is given; otherwise refers to the source by
    // its absolute path (not tested for existence). A source that is not media of
    // `content` is not copied: it keeps its absolute path and the refusal says why.
    // Throws FileSystemError when the source cannot be reached at all (it is not there,
    // it may not be read) or the copy cannot be written.
    Placed copyMediaFile(const QString& sourcePath, const QString& displayName, bool includeMedia,
                         const std::optional<QString>& folder, Content content);
    // Why the file at `path` is no media of `content` that could be copied, in the words
    // an input of it gives (it is not there, not a regular file, cannot be read, holds
    // nothing that plays); a note that it could not be opened before, when it now is.
    static QString refusalOf(const QString& path, Content content);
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
