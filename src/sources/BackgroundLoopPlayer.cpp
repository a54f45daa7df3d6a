/*
 * Loops one file by owning a single player and restarting it at each end signal. load() gets the
 * player from the factory, mutes it, hooks up the restart and only then plays; copyCurrentFrame()
 * pulls pictures from it on demand. Both load() and clear() cut the end connection before they let
 * go of the old player.
 */
#include "sources/BackgroundLoopPlayer.h"

#include "sources/FfmpegMediaPlayer.h"

namespace kalmo {

BackgroundLoopPlayer::BackgroundLoopPlayer(PlayerFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {}

BackgroundLoopPlayer::BackgroundLoopPlayer(Scheduler& scheduler, QObject* parent)
    : BackgroundLoopPlayer(
          [&scheduler](const QString& path) -> std::unique_ptr<MediaPlayer> {
              return std::make_unique<FfmpegMediaPlayer>(path, scheduler);
          },
          parent) {}

BackgroundLoopPlayer::~BackgroundLoopPlayer() { QObject::disconnect(loopObserver_); }

void BackgroundLoopPlayer::load(const QString& filePath) {
    QObject::disconnect(loopObserver_);
    url_ = filePath;
    player_ = factory_(filePath);
    // The factory may return null; the path is still kept and announced, and copyCurrentFrame()
    // then gives null.
    if (player_) {
        player_->setMuted(true);
        observeEnd();
        player_->play();
    }
    emit urlChanged(url_);
}

void BackgroundLoopPlayer::observeEnd() {
    QObject::disconnect(loopObserver_);
    MediaPlayer* player = player_.get();
    // Back to the start and on again; the connection dies with this object or the player.
    loopObserver_ = connect(player, &MediaPlayer::didPlayToEnd, this, [player]() {
        player->seek(MediaTime(0, MediaPlayer::timescale));
        player->play();
    });
}

void BackgroundLoopPlayer::clear() {
    QObject::disconnect(loopObserver_);
    if (player_) player_->pause();
    player_.reset();
    // With no path loaded there is no change to announce, so a repeated clear() emits nothing.
    if (!url_) return;
    url_.reset();
    emit urlChanged(url_);
}

FramePtr BackgroundLoopPlayer::copyCurrentFrame() {
    if (!player_) return nullptr;
    return player_->copyFrame(player_->shownTime());
}

} // namespace kalmo
