/*
 * Wraps a PlayerLayer in a FrameProvider, so the child FrameView polls a media player's picture
 * like any other frame source. The view and its FrameView share that one provider for life, and
 * updatePlayer() changes the layer inside it rather than replacing it.
 */
#include "ui/views/PlayerPreviewView.h"

#include "model/FrameProvider.h"
#include "ui/views/FrameView.h"

#include <QPalette>

namespace kalmo {

// The player's current picture as the newest frame of a provider. Read by the view
// on the main thread only.
class PlayerPreviewView::Pictures : public FrameProvider {
public:
    Pictures(MediaPlayer* player, VideoGravity gravity) : layer(player, gravity) {}
    FramePtr currentFrame() const override { return layer.currentPicture(); }
    PlayerLayer layer;
};

PlayerPreviewView::PlayerPreviewView(MediaPlayer* player, VideoGravity gravity, Scheduler* scheduler,
                                     QWidget* parent)
    : QWidget(parent), pictures_(std::make_shared<Pictures>(player, gravity)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    frame_ = new FrameView(scheduler, this);
    frame_->setGravity(gravity);
    // Set once: updatePlayer() keeps this provider.
    frame_->setProvider(pictures_);
}

PlayerPreviewView::~PlayerPreviewView() = default;

bool PlayerPreviewView::updatePlayer(MediaPlayer* player, VideoGravity gravity) {
    if (!pictures_->layer.update(player, gravity)) return false;
    frame_->setGravity(gravity);
    // Polled at once, so the new player's picture does not wait for the view's next scheduled
    // poll.
    frame_->pollProvider();
    return true;
}

const PlayerLayer& PlayerPreviewView::layer() const { return pictures_->layer; }

void PlayerPreviewView::resizeEvent(QResizeEvent*) { frame_->setGeometry(rect()); }

} // namespace kalmo
