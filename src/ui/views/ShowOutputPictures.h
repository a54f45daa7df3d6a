#pragma once

#include "core/Scheduler.h"
#include "model/CanvasMode.h"
#include "render/Image.h"
#include "render/OutputGeometry.h"
#include "ui/views/OutputPictureSource.h"

#include <QObject>
#include <QtGlobal>
#include <map>
#include <memory>
#include <vector>

namespace kalmo {

class MixerState;
class OutputCanvasProvider;

// The output windows' pictures from the running show: for output n, the canvas of the
// input it shows (Program with its dissolve, a routed input, Preview or a DSK input by
// its bus) with the show's background loop, key and PIP boxes, composed by the
// renderer. On the 2 x 4K canvas it is the whole 32:9 canvas; the window cuts its half.
// The countdown is not in it: the window lays its own readout over it.
//
// Each output's provider composes and rasterises a new picture when asked, at most
// once per frame period of the show's frame rate and only when an input has a new
// frame or something moves, and at once after a change of what the output shows.
// Main thread.
class ShowOutputPictures : public QObject, public OutputPictureSource {
    Q_OBJECT
public:
    // `maxHeight` caps the pictures' height in pixels (the canvas's width follows at
    // its aspect): the 4K canvases are shown at HD size unless the cap allows more.
    explicit ShowOutputPictures(MixerState& mixer, Scheduler& scheduler, int maxHeight = 1080,
                                QObject* parent = nullptr);
    ~ShowOutputPictures() override;

    // The same provider for an output for as long as this object lives.
    std::shared_ptr<const FrameProvider> outputPicture(qint64 output) override;

    // The picture size of a canvas under a height cap: the whole canvas, scaled down
    // (never up) to the cap.
    static RenderSize pictureSize(CanvasMode canvas, int maxHeight);
    // Output n's canvas at `size` (never empty: black where there is no input).
    static Image outputCanvasImage(qint64 output, const MixerState& mixer, RenderSize size);

    // Composes every provider's picture afresh at its next request.
    void invalidate();
    // How many pictures were rasterised, for checks of the once-per-period rule.
    int renderCount() const { return renderCount_; }

private:
    friend class OutputCanvasProvider;
    FramePtr render(qint64 output);
    // The newest frame of every input while nothing else moves; empty while something
    // moves on its own.
    std::vector<FramePtr> sourceFrames() const;

    MixerState& mixer_;
    Scheduler& scheduler_;
    int maxHeight_;
    std::uint64_t generation_ = 1;
    int renderCount_ = 0;
    std::map<qint64, std::shared_ptr<OutputCanvasProvider>> providers_;
};

} // namespace kalmo
