/*
 * Keeps one child view in step with an input: setInput picks the kind of child that draws it,
 * refresh hands over aspect mode and crop, and the resize and show handlers size and poll it. The
 * child is replaced only when the input changes. One is made even for a null input, so after the
 * constructor the other methods use frame_ without a null check.
 */
#include "ui/views/InputContentView.h"

#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "ui/views/FramePlacement.h"
#include "sources/NetworkStreamInput.h"
#include "ui/views/FrameView.h"
#include "ui/views/NDIFrameView.h"

namespace kalmo {

ThumbnailAspectMode inputAspectMode(const MixerState& mixer, const InputRef& input) {
    if (!input) return defaultAspectMode;
    const auto& modes = mixer.thumbnailAspectModes();
    const auto it = modes.find(input->id());
    return it == modes.end() ? defaultAspectMode : it->second;
}

InputCrop inputCropOf(const MixerState& mixer, const InputRef& input) {
    if (!input) return {};
    const auto& crops = mixer.inputCrops();
    const auto it = crops.find(input->id());
    return it == crops.end() ? InputCrop{} : it->second;
}

std::shared_ptr<const FrameProvider> inputPicture(const InputRef& input) {
    if (!input) return nullptr;
    return std::dynamic_pointer_cast<const FrameProvider>(input->base());
}

InputContentView::InputContentView(MixerState& mixer, Scheduler* scheduler, InputRef input, QWidget* parent)
    : QWidget(parent), mixer_(mixer), scheduler_(scheduler) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Either signal makes the view read both settings again, whichever input they changed for.
    connect(&mixer_, &MixerState::thumbnailAspectModesChanged, this, [this] { refresh(); });
    connect(&mixer_, &MixerState::inputCropsChanged, this, [this] { refresh(); });
    setInput(std::move(input));
}

void InputContentView::setInput(InputRef input) {
    // The test of frame_ matters on the first call: a null input equals the still empty input_,
    // and without the test no child would be made.
    const bool same = frame_ && input == input_;
    input_ = std::move(input);
    if (!same) {
        delete frame_;
        const auto picture = inputPicture(input_);
        auto* network = input_ ? dynamic_cast<NetworkStreamInput*>(input_->base().get()) : nullptr;
        // A network input's picture comes from its frame buffer as it publishes frames;
        // every other picture from the input's newest frame.
        if (network) {
            frame_ = new NDIFrameView(&network->frameBuffer(), gravityFor(inputAspectMode(mixer_, input_)), scheduler_,
                                      this);
        } else {
            frame_ = new FrameView(scheduler_, this);
            frame_->setProvider(picture);
        }
        // A new child knows nothing of the opacity and size the old one had, so both are passed
        // on. It also needs an explicit show, since Qt keeps a child added to a visible parent
        // hidden until then.
        frame_->setOpacity(opacity_);
        frame_->setGeometry(rect());
        frame_->setVisible(static_cast<bool>(picture));
    }
    refresh();
}

void InputContentView::setOpacity(double opacity) {
    opacity_ = opacity;
    frame_->setOpacity(opacity);
}

void InputContentView::refresh() {
    frame_->setGravity(gravityFor(inputAspectMode(mixer_, input_)));
    frame_->setCrop(inputCropOf(mixer_, input_));
}

void InputContentView::resizeEvent(QResizeEvent*) { frame_->setGeometry(rect()); }

void InputContentView::showEvent(QShowEvent*) {
    // A layer that comes back into sight shows the input's newest frame at once.
    frame_->pollProvider();
}

} // namespace kalmo
