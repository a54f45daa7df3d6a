/*
 * Stacks the wide canvas from back to front: black, the background loop, the program picture, then
 * the PIP layer. Mixer signals lead to refreshLoop() or refreshProgramLayer(), which create,
 * update or delete their layer, or straight to layoutParts(), which sets the geometry. The program
 * picture is either a plain or a keyed crossfade view inside programClip_, not both.
 */
#include "ui/views/WideCanvasView.h"

#include "mixer/MixerState.h"
#include "sources/BackgroundLoopPlayer.h"
#include "ui/views/CrossfadeInputView.h"
#include "ui/views/InputContentView.h"
#include "ui/views/KeyedCrossfadeView.h"
#include "ui/views/PictureInPictureLayerView.h"
#include "ui/views/PlayerPreviewView.h"

#include <QPalette>

namespace kalmo {

bool wideCanvasShowsLoop(CanvasMode mode, bool loopLoaded) { return mode == CanvasMode::dual4k && loopLoaded; }

// Unkeyed, the program gets the full canvas. Keyed and not stretched, it gets a centred 16:9 area:
// on 3840 x 1080, w is 1920 and the left edge is 960, leaving the loop visible on both sides. A
// canvas narrower than 16:9 gives a negative left edge, so the sides are cut off.
QRectF wideCanvasProgramRect(QSizeF canvas, bool keyed, ThumbnailAspectMode programMode) {
    const double W = canvas.width(), H = canvas.height();
    if (!keyed) return QRectF(0, 0, W, H);
    const double w = programMode == ThumbnailAspectMode::stretch ? W : H * 16.0 / 9.0;
    return QRectF((W - w) / 2.0, 0, w, H);
}

WideCanvasView::WideCanvasView(MixerState& mixer, Scheduler& scheduler, InputRef programInput,
                               bool crossfadeEnabled, PipBoxFactory pipBoxes, QWidget* parent)
    : QWidget(parent), mixer_(mixer), scheduler_(scheduler), programInput_(std::move(programInput)),
      crossfadeEnabled_(crossfadeEnabled) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    // The clip and the PIP layer must exist before the first refresh below, since layoutParts()
    // uses both without a null test.
    programClip_ = new QWidget(this);
    programClip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pip_ = new PictureInPictureLayerView(mixer_, scheduler_, programInput_, std::move(pipBoxes), this);

    connect(&mixer_, &MixerState::canvasModeChanged, this, [this] { refreshLoop(); });
    connect(&mixer_.backgroundLoop(), &BackgroundLoopPlayer::urlChanged, this, [this] { refreshLoop(); });
    connect(&mixer_, &MixerState::programKeyingChanged, this, [this] { refreshProgramLayer(); });
    connect(&mixer_, &MixerState::thumbnailAspectModesChanged, this, [this] { layoutParts(); });
    refreshLoop();
    refreshProgramLayer();
}

WideCanvasView::~WideCanvasView() = default;

CrossfadeInputView* WideCanvasView::crossfadeView() const { return crossfade_.data(); }

KeyedCrossfadeView* WideCanvasView::keyedView() const { return keyed_.data(); }

void WideCanvasView::setProgramInput(InputRef input) {
    programInput_ = std::move(input);
    if (crossfade_) crossfade_->setInput(programInput_);
    if (keyed_) keyed_->setInput(programInput_);
    pip_->setBackground(programInput_);
    // The new input may have another aspect mode, which changes the width of a keyed program.
    layoutParts();
}

void WideCanvasView::refreshLoop() {
    BackgroundLoopPlayer& loop = mixer_.backgroundLoop();
    const bool shows = wideCanvasShowsLoop(mixer_.canvasMode(), loop.url().has_value());
    if (!shows) {
        delete loop_;
        loop_ = nullptr;
        // No layout is needed, as the other parts' places do not depend on the loop.
        return;
    }
    if (!loop_) {
        loop_ = new PlayerPreviewView(loop.player(), VideoGravity::resizeAspectFill, &scheduler_, this);
        // The loop can be made long after its siblings, and a new child starts on top, so it is
        // sent to the back.
        loop_->lower();
        loop_->show();
    } else {
        // A changed URL may come with another player object, which the existing view takes over.
        loop_->updatePlayer(loop.player(), VideoGravity::resizeAspectFill);
    }
    layoutParts();
}

void WideCanvasView::refreshProgramLayer() {
    const auto& key = mixer_.programKeying();
    if (key) {
        // The other kind of view goes first, because layoutParts() tests keyed_ to choose the
        // program's area.
        delete crossfade_.data();
        if (keyed_) {
            // A changed key is applied in place, so the running view is kept.
            keyed_->setConfig(*key);
        } else {
            keyed_ = new KeyedCrossfadeView(mixer_, scheduler_, programInput_, *key, crossfadeEnabled_, programClip_);
            keyed_->show();
        }
    } else {
        delete keyed_.data();
        if (!crossfade_) {
            crossfade_ = new CrossfadeInputView(mixer_, scheduler_, programInput_, crossfadeEnabled_, programClip_);
            crossfade_->show();
        }
    }
    layoutParts();
}

void WideCanvasView::layoutParts() {
    const QSizeF canvas(size());
    if (loop_) loop_->setGeometry(rect());
    const bool keyed = static_cast<bool>(keyed_);
    // Aligning rounds outward to whole pixels: a keyed 1000 x 300 canvas gives 233.3 to 766.7,
    // which becomes 233 to 767, 534 wide.
    const QRect frame =
        wideCanvasProgramRect(canvas, keyed, inputAspectMode(mixer_, programInput_)).toAlignedRect();
    programClip_->setGeometry(frame);
    // Positions are relative to programClip_, so the view starts at 0, 0 wherever the clip lies.
    if (crossfade_) crossfade_->setGeometry(0, 0, frame.width(), frame.height());
    if (keyed_) keyed_->setGeometry(0, 0, frame.width(), frame.height());
    pip_->setGeometry(rect());
    pip_->raise();
}

void WideCanvasView::resizeEvent(QResizeEvent*) { layoutParts(); }

} // namespace kalmo
