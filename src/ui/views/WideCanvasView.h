#pragma once

#include "core/Scheduler.h"
#include "model/AnyInputSource.h"
#include "model/CanvasMode.h"
#include "model/ThumbnailAspectMode.h"
#include "ui/views/PipBoxWidget.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace kalmo {

class CrossfadeInputView;
class KeyedCrossfadeView;
class MixerState;
class PictureInPictureLayerView;
class PlayerPreviewView;

// Whether the looping backdrop shows: only on the 2 x 4K canvas with a loop loaded.
bool wideCanvasShowsLoop(CanvasMode mode, bool loopLoaded);
// The Program layer's frame on a canvas of `canvas` size. The cross-fading layer takes
// the whole canvas (and sizes each input itself); a keyed Program is as wide as the
// canvas when its input is stretched, otherwise a centred 16:9 area as high as the
// canvas.
QRectF wideCanvasProgramRect(QSizeF canvas, bool keyed, ThumbnailAspectMode programMode);

// The on-screen Program canvas: black, the looping backdrop on the 2 x 4K canvas, the
// Program input (cross-faded, or keyed while the mixer keys Program), and the PIP boxes
// on top. It follows the mixer at once and only reads it.
class WideCanvasView : public QWidget {
    Q_OBJECT
public:
    WideCanvasView(MixerState& mixer, Scheduler& scheduler, InputRef programInput, bool crossfadeEnabled,
                   PipBoxFactory pipBoxes = {}, QWidget* parent = nullptr);
    ~WideCanvasView() override;

    const InputRef& programInput() const { return programInput_; }
    void setProgramInput(InputRef input);

    // The parts, for the owner and for checks; null while a part is not shown.
    PlayerPreviewView* loopView() const { return loop_; }
    CrossfadeInputView* crossfadeView() const;
    KeyedCrossfadeView* keyedView() const;
    PictureInPictureLayerView* pipLayer() const { return pip_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshLoop();
    void refreshProgramLayer();
    void layoutParts();

    MixerState& mixer_;
    Scheduler& scheduler_;
    InputRef programInput_;
    bool crossfadeEnabled_;
    PlayerPreviewView* loop_ = nullptr;
    QWidget* programClip_;
    QPointer<CrossfadeInputView> crossfade_;
    QPointer<KeyedCrossfadeView> keyed_;
    PictureInPictureLayerView* pip_;
};

} // namespace kalmo
