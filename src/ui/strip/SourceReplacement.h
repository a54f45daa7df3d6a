#pragma once

#include "ui/strip/SourceEditEnvironment.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

class QWidget;

namespace kalmo {

class InputSource;

// Puts a new source in the place of an input of the show: the mixer moves every
// reference it holds, and the MIDI bindings and the ISO arming of the old input follow
// to the new one. Also makes the source of a chosen video or image file. Main thread.
class SourceReplacement {
public:
    // A source made from a file, or why none was made.
    struct FileSource {
        std::shared_ptr<InputSource> source;
        QString error;
    };

    static const QString unreadableImageTitle;

    // By the file's extension (mediaFileKindForPath): an image type makes a still named
    // after the file without its extension; anything else, an unknown extension too,
    // the input `openMediaFile` makes. An image that cannot be read gives no source and an error text: an empty
    // picture must not take an input's place.
    static FileSource sourceForFile(const QString& path, const SourceEditEnvironment& env);
    static QString unreadableImageText(const QString& fileName);
    // A video file that holds no picture or sound that plays; `reason` in the words Add
    // video uses for it.
    static QString unplayableVideoText(const QString& fileName, const QString& reason);

    // Replaces `oldID` by `source`; then moves the MIDI bindings and the ISO arming.
    // Absent (nothing changed, nothing moved) when `oldID` is no longer in the show, or
    // when `source` is already an input of the show.
    static std::optional<QUuid> replace(const SourceEditEnvironment& env, const QUuid& oldID,
                                        const std::shared_ptr<InputSource>& source);
    // Asks for a file and replaces `oldID` by it. Cancelling changes nothing; an image
    // that cannot be read changes nothing and the alert says why. A video file replaces
    // once its player has found a picture or sound in it (the result is then absent if
    // it is still looking); one that holds neither changes nothing, and the alert says
    // why.
    static std::optional<QUuid> replaceWithFile(const SourceEditEnvironment& env, const QUuid& oldID,
                                                QWidget* parent);

    // The file dialog: one file, movies, videos, MPEG-4 movies and images.
    static std::optional<QString> chooseFileWithDialog(QWidget* parent);
    static QStringList fileDialogFilters();
};

} // namespace kalmo
