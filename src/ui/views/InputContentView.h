#pragma once

#include "core/Scheduler.h"
#include "model/AnyInputSource.h"
#include "model/InputCrop.h"
#include "model/ThumbnailAspectMode.h"

#include <QWidget>
#include <memory>

namespace kalmo {

class FrameProvider;
class FrameView;
class MixerState;

// An input's aspect mode in the show; an input without one, and no input, count as crop.
ThumbnailAspectMode inputAspectMode(const MixerState& mixer, const InputRef& input);
// An input's crop in the show; all zero without an entry or without an input.
InputCrop inputCropOf(const MixerState& mixer, const InputRef& input);
// Where an input's picture comes from: every input class with a picture (movie files,
// cameras and capture cards, network sources, stills and colour cards) offers its
// newest frame. Null for inputs without one (audio devices, missing sources) and for
// no input: those draw nothing.
std::shared_ptr<const FrameProvider> inputPicture(const InputRef& input);

// One input live on screen: its picture fitted by its aspect mode (fit, fill or
// stretch), with the operator's crop enlarged to fill the view. It follows the show's
// aspect and crop settings at once and only reads the mixer. Without a picture it is
// transparent.
class InputContentView : public QWidget {
    Q_OBJECT
public:
    // `scheduler` drives the picture's frame polling (null: the owner polls).
    InputContentView(MixerState& mixer, Scheduler* scheduler, InputRef input = nullptr,
                     QWidget* parent = nullptr);

    const InputRef& input() const { return input_; }
    void setInput(InputRef input);

    // The view drawing the picture (hidden while the input has none): for a network
    // input an NDIFrameView that follows the input's frame buffer.
    FrameView* frameView() const { return frame_; }
    // How opaque the picture is drawn over what lies beneath (1: fully).
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    // Re-reads the aspect mode and crop of the input.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    MixerState& mixer_;
    Scheduler* scheduler_;
    InputRef input_;
    FrameView* frame_ = nullptr;
    double opacity_ = 1.0;
};

} // namespace kalmo
