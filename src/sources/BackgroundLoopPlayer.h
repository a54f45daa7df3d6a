#pragma once

#include "core/Frame.h"
#include "core/Scheduler.h"
#include "sources/MediaPlayer.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace kalmo {

// The backdrop of the wide canvas: one chosen movie file, muted, in an endless loop.
// Not an input: no audio path, not saved. Each load makes a new player for the file;
// clearing drops it. Main thread.
class BackgroundLoopPlayer : public QObject {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>(const QString& filePath)>;

    // Players made by `factory` (tests pass fakes).
    explicit BackgroundLoopPlayer(PlayerFactory factory, QObject* parent = nullptr);
    // FFmpeg players on `scheduler`, without audio output.
    explicit BackgroundLoopPlayer(Scheduler& scheduler, QObject* parent = nullptr);
    ~BackgroundLoopPlayer() override;

    // The loaded loop file; absent when no loop is loaded.
    std::optional<QString> url() const { return url_; }
    // The loop's player; null when no loop is loaded.
    MediaPlayer* player() const { return player_.get(); }

    // Loads `filePath` and plays it muted from the start, looping; replaces any loop.
    void load(const QString& filePath);
    // Stops and drops the loop; url() becomes absent.
    void clear();

    // For the renderer: the loop's picture at its player's current time, or null (then
    // no backdrop is drawn).
    FramePtr copyCurrentFrame();

signals:
    void urlChanged(std::optional<QString> url);

private:
    void observeEnd();

    PlayerFactory factory_;
    std::optional<QString> url_;
    std::unique_ptr<MediaPlayer> player_;
    QMetaObject::Connection loopObserver_;
};

} // namespace kalmo
