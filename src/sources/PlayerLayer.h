#pragma once

#include "core/Frame.h"
#include "sources/VideoGravity.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>

namespace kalmo {

class MediaPlayer;

// What a player view shows, without the widget: the player and how its picture fits.
// The view paints black, then the current picture (if any) in pictureRect().
class PlayerLayer {
public:
    PlayerLayer(MediaPlayer* player, VideoGravity gravity);

    MediaPlayer* player() const { return player_; }
    VideoGravity gravity() const { return gravity_; }

    // Brings the layer in line with the view's description: another player object is
    // taken over, another gravity (compared as raw text) replaced; nothing else
    // changes. True when anything changed.
    bool update(MediaPlayer* player, VideoGravity gravity);

    // The picture at the player's current time; null when there is none (the view stays
    // black).
    FramePtr currentPicture() const;
    // Where a picture of `pictureSize` lands in a view of `bounds` under the gravity.
    QRectF pictureRect(const QSizeF& pictureSize, const QRectF& bounds) const;

private:
    QPointer<MediaPlayer> player_;
    VideoGravity gravity_;
};

} // namespace kalmo
