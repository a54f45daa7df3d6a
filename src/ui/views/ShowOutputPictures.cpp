#include "ui/views/ShowOutputPictures.h"

#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "model/FrameRate.h"
#include "render/FrameGeometry.h"
#include "render/PixelBuffers.h"
#include "render/ProgramImage.h"

#include <QPointer>
#include <cmath>
#include <thread>

namespace kalmo {

// One output's picture, composed on request. It is only asked from the main thread
// (the views poll it there); any other caller gets the newest picture already made.
class OutputCanvasProvider final : public FrameProvider {
public:
    OutputCanvasProvider(ShowOutputPictures& owner, qint64 output)
        : owner_(&owner), output_(output), mainThread_(std::this_thread::get_id()) {}

    FramePtr currentFrame() const override {
        if (std::this_thread::get_id() != mainThread_ || !owner_) return frame_;
        const double now = owner_->scheduler_.now();
        const double period = 1.0 / framesPerSecond(owner_->mixer_.frameRate());
        // A little slack, so polling at the frame rate does not skip every other frame.
        const bool changed = generation_ != owner_->generation_;
        if (frame_ && !changed && now - madeAt_ < 0.9 * period) return frame_;
        madeAt_ = now;
        // A still show (no new input frame, nothing moving) keeps its picture, so the
        // views need not scale it again.
        std::vector<FramePtr> sources = owner_->sourceFrames();
        if (frame_ && !changed && !sources.empty() && sources == sources_) return frame_;
        generation_ = owner_->generation_;
        sources_ = std::move(sources);
        if (FramePtr made = owner_->render(output_)) frame_ = std::move(made);
        return frame_;
    }

private:
    QPointer<ShowOutputPictures> owner_;
    qint64 output_;
    std::thread::id mainThread_;
    mutable FramePtr frame_;
    mutable double madeAt_ = 0;
    mutable std::uint64_t generation_ = 0;
    // The input frames the picture was made from (held, so none is recycled meanwhile).
    mutable std::vector<FramePtr> sources_;
};

ShowOutputPictures::ShowOutputPictures(MixerState& mixer, Scheduler& scheduler, int maxHeight, QObject* parent)
    : QObject(parent), mixer_(mixer), scheduler_(scheduler), maxHeight_(maxHeight) {
    const auto again = [this] { invalidate(); };
    connect(&mixer_, &MixerState::programInputIDChanged, this, again);
    connect(&mixer_, &MixerState::previewInputIDChanged, this, again);
    connect(&mixer_, &MixerState::outputBusSelectionsChanged, this, again);
    connect(&mixer_, &MixerState::outputRoutingChanged, this, again);
    connect(&mixer_, &MixerState::dskInputIDsChanged, this, again);
    connect(&mixer_, &MixerState::canvasModeChanged, this, again);
    connect(&mixer_, &MixerState::pictureInPicturesChanged, this, again);
    connect(&mixer_, &MixerState::inputCropsChanged, this, again);
    connect(&mixer_, &MixerState::thumbnailAspectModesChanged, this, again);
    connect(&mixer_, &MixerState::programKeyingChanged, this, again);
    connect(&mixer_, &MixerState::inputsChanged, this, again);
}

ShowOutputPictures::~ShowOutputPictures() = default;

std::shared_ptr<const FrameProvider> ShowOutputPictures::outputPicture(qint64 output) {
    auto& provider = providers_[output];
    if (!provider) provider = std::make_shared<OutputCanvasProvider>(*this, output);
    return provider;
}

void ShowOutputPictures::invalidate() { ++generation_; }

RenderSize ShowOutputPictures::pictureSize(CanvasMode canvas, int maxHeight) {
    const RenderSize whole = canvasSize(canvas);
    if (maxHeight <= 0 || whole.height <= maxHeight) return whole;
    const double scale = double(maxHeight) / whole.height;
    return {int(std::lround(whole.width * scale)), maxHeight};
}

Image ShowOutputPictures::outputCanvasImage(qint64 output, const MixerState& mixer, RenderSize size) {
    const InputRef input = mixer.inputForOutput(output);
    std::optional<QUuid> inputID;
    if (input) inputID = input->id();
    // Only Program itself dissolves; a routed input, Preview or a DSK input switches at once.
    const bool routed = mixer.outputRouting().count(output) > 0;
    const bool skipTransition = routed || inputID != mixer.programInputID();
    return renderProgramImage(mixer, inputID, skipTransition, size.width, size.height);
}

std::vector<FramePtr> ShowOutputPictures::sourceFrames() const {
    // Something moves on its own: a dissolve, a PIP fade, the background loop of the
    // wide canvas. Then no set of frames stands for the picture.
    if (mixer_.transitionProgress() < 1 || mixer_.pipTransitionStartTime() || mixer_.canvasMode() == CanvasMode::dual4k)
        return {};
    std::vector<FramePtr> frames;
    frames.reserve(mixer_.inputs().size() + 1);
    for (const InputRef& input : mixer_.inputs()) frames.push_back(input ? currentFrame(*input) : nullptr);
    // An empty list means "always render"; a show without inputs is still.
    frames.push_back(nullptr);
    return frames;
}

FramePtr ShowOutputPictures::render(qint64 output) {
    const RenderSize size = pictureSize(mixer_.canvasMode(), maxHeight_);
    ++renderCount_;
    return renderToPixelBuffer(outputCanvasImage(output, mixer_, size), size.width, size.height);
}

} // namespace kalmo
