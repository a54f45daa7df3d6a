#pragma once

#include "control/RemoteSubscription.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <vector>

namespace kalmo {

// What remote control asks of the music player. Main thread.
class RemoteMusicPlayer {
public:
    struct Track {
        QUuid id;
        QString name;
        bool operator==(const Track&) const = default;
    };

    virtual ~RemoteMusicPlayer() = default;
    virtual std::vector<Track> tracks() const = 0;
    virtual bool isPlaying() const = 0;
    virtual void start() = 0;
    virtual void fadeOutAndStop(double duration) = 0;
    virtual void playTrack(const QUuid& trackID) = 0;
    // `onChange` runs after every change of the track list / of isPlaying.
    virtual RemoteSubscription observeTracks(std::function<void()> onChange) = 0;
    virtual RemoteSubscription observeIsPlaying(std::function<void()> onChange) = 0;
};

} // namespace kalmo
