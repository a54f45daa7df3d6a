/*
 * Holds the player and gravity a view shows, reports whether an update changed either, and works
 * out on request the picture and its place.
 */
#include "sources/PlayerLayer.h"

#include "model/ThumbnailAspectMode.h"
#include "sources/MediaPlayer.h"

namespace kalmo {

PlayerLayer::PlayerLayer(MediaPlayer* player, VideoGravity gravity)
    : player_(player), gravity_(gravity) {}

bool PlayerLayer::update(MediaPlayer* player, VideoGravity gravity) {
    bool changed = false;
    if (player_.data() != player) {
        player_ = player;
        changed = true;
    }
    if (toRaw(gravity_) != toRaw(gravity)) {
        gravity_ = gravity;
        changed = true;
    }
    return changed;
}

FramePtr PlayerLayer::currentPicture() const {
    // The QPointer turns null by itself when the player is destroyed, so a deleted player gives no
    // picture.
    if (!player_) return nullptr;
    return player_->peekFrame(player_->currentTime());
}

QRectF PlayerLayer::pictureRect(const QSizeF& pictureSize, const QRectF& bounds) const {
    // Stays in force for any gravity other than the two tested below.
    ThumbnailAspectMode mode = ThumbnailAspectMode::original;
    if (gravity_ == VideoGravity::resizeAspectFill) mode = ThumbnailAspectMode::fill;
    if (gravity_ == VideoGravity::resize) mode = ThumbnailAspectMode::stretch;
    const FitRect r = fittedRect(mode, pictureSize.width(), pictureSize.height(), bounds.width(),
                                 bounds.height());
    // The fit is computed from sizes alone, so the bounds' corner is added: x 100 with an offset
    // of 20 gives 120.
    return QRectF(bounds.x() + r.x, bounds.y() + r.y, r.width, r.height);
}

} // namespace kalmo
