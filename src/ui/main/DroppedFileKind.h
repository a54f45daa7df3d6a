#pragma once

#include <QString>

namespace kalmo {

// What a file dropped on the main window becomes.
enum class DroppedFileKind { stillImage, mediaFile, ignored };

// Decided by the file type its name's extension maps to: an image type becomes a still
// image; an audio or video type, or an extension that maps to no type at all, becomes
// a media file; any other known type (text, documents) is ignored. The file's contents
// are not read here.
DroppedFileKind classifyDroppedFile(const QString& path);

// The name of the input made from a dropped file: the file name without its extension.
QString droppedInputName(const QString& path);

} // namespace kalmo
