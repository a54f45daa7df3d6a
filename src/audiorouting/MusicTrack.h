#pragma once

#include <QString>
#include <QUuid>

namespace kalmo {

// One audio file (WAV or MP3) of the music playlist. Tracks are told apart by their id
// alone: new for every file added; a recalled show brings back the ids it saved, which
// its scenes name.
struct MusicTrack {
    QUuid id;
    QString path;
    QString name;  // the file name without its extension

    // A new track for the file at `path`.
    static MusicTrack fromFile(const QString& path);

    bool operator==(const MusicTrack& other) const { return id == other.id; }
};

} // namespace kalmo
