/*
 * Makes a track with a fresh id, naming "live.set.mp3" as "live.set".
 */
#include "audiorouting/MusicTrack.h"

#include <QFileInfo>

namespace kalmo {

MusicTrack MusicTrack::fromFile(const QString& path) {
    return MusicTrack{QUuid::createUuid(), path, QFileInfo(path).completeBaseName()};
}

} // namespace kalmo
