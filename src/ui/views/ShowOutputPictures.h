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
// While an output's window asks for pictures, once per frame period of the show's
// frame rate (and in the next main-thread turn after a change of what the output
// shows) the picture is composed on the main thread and rasterised at the window's own
// size on the output's render thread, one render in flight: a picture asked for while
// one is being made waits, and a newer one replaces it. A still show (no new input
// frame, nothing moving) makes no new picture.
class ShowOutputPictures : public QObject, public OutputPictureSource {
    Q_OBJECT
public:
    ShowOutputPictures(MixerState& mixer, Scheduler& scheduler, QObject* parent = nullptr);
    ~ShowOutputPictures() override;

    // The same provider for an output for as long as this object lives. Its frame is
    // the newest finished picture (any thread may ask).
    std::shared_ptr<const FrameProvider> outputPicture(qint64 output) override;
    void requestPictures(qint64 output, QSize size, std::function<void()> ready) override;

    // Output n's canvas at `size` (never empty: black where there is no input).
    static Image outputCanvasImage(qint64 output, const MixerState& mixer, RenderSize size);

    // Composes every asked-for picture afresh, in the next main-thread turn.
    void invalidate();
    // How many pictures were made, for checks of the once-per-period rule.
    int renderCount() const { return renderCount_; }
    // Waits (at most `timeoutSeconds`) until no picture is being made and hands the
    // finished ones over at once. For checks and benchmarks; false on timeout.
    bool settle(double timeoutSeconds = 5.0);

private:
    friend class OutputCanvasProvider;
    OutputCanvasProvider& provider(qint64 output);
    void composeChanged();
    // The newest frame of every input while nothing else moves; empty while something
    // moves on its own.
    std::vector<FramePtr> sourceFrames() const;
    double framePeriod() const;

    MixerState& mixer_;
    Scheduler& scheduler_;
    std::uint64_t generation_ = 1;
    bool composeQueued_ = false;
    int renderCount_ = 0;
    std::map<qint64, std::shared_ptr<OutputCanvasProvider>> providers_;
};

} // namespace kalmo
