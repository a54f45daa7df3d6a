#pragma once

#include "core/Scheduler.h"
#include "sources/MediaPlayer.h"
#include "sources/PlayerLayer.h"

#include <QWidget>
#include <memory>

namespace kalmo {

class FrameView;
class MediaPlayer;

// Shows any media player's picture on black, with a gravity: the picture at the
// player's current time, followed while the view is shown.
class PlayerPreviewView : public QWidget {
    Q_OBJECT
public:
    PlayerPreviewView(MediaPlayer* player, VideoGravity gravity, Scheduler* scheduler, QWidget* parent = nullptr);
    ~PlayerPreviewView() override;

    // Takes another player object and/or gravity; nothing else changes. True when
    // anything changed.
    bool updatePlayer(MediaPlayer* player, VideoGravity gravity);

    const PlayerLayer& layer() const;
    FrameView* frameView() const { return frame_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Pictures;
    std::shared_ptr<Pictures> pictures_;
    FrameView* frame_;
};

} // namespace kalmo
