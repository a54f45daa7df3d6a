#pragma once

#include <QString>

namespace kalmo {

// What a file becomes when the operator adds, drops or swaps it in, judged by the file
// type its name's extension maps to (never by its contents): an image type makes a
// still image; an audio or video type, or an extension that maps to no type at all (no
// extension, an unknown one), makes a media file; any other known type (text,
// documents, show files) is neither. Dropped files of the last kind are ignored; a file
// chosen in a panel is tried as a media file.
enum class MediaFileKind { stillImage, mediaFile, other };

MediaFileKind mediaFileKindForPath(const QString& path);

// The name of the input made from a file: its last path component without the last
// extension ("Logo.final.png" gives "Logo.final").
QString inputNameForPath(const QString& path);

} // namespace kalmo
