#include "ui/views/ShowOutputPictures.h"

#include "core/SerialQueue.h"
#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "model/FrameRate.h"
#include "render/FrameGeometry.h"
#include "render/PixelBuffers.h"
#include "render/ProgramImage.h"

#include <QPointer>
#include <mutex>
#include <optional>
#include <string>

namespace kalmo {

// One output's pictures. The main thread composes and hands the recipe to the output's
// render thread; the finished picture comes back through the scheduler. Any thread may
// take the newest picture.
class OutputCanvasProvider final : public FrameProvider {
public:
    OutputCanvasProvider(ShowOutputPictures& owner, qint64 output)
        : owner_(owner), output_(output), life_(std::make_shared<Life>()),
          queue_(std::make_unique<SerialQueue>("kalmo.outwin." + std::to_string(output), true)) {
        life_->self = this;
    }

    ~OutputCanvasProvider() override {
        life_->self = nullptr;
        timer_.cancel();
        queue_.reset();  // finishes the render in flight, then joins
    }

    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return newest_;
    }

    void request(QSize size, std::function<void()> ready) {
        ready_ = std::move(ready);
        timer_.cancel();
        if (size.isEmpty() || size.width() > Frame::maxExtent || size.height() > Frame::maxExtent) {
            size_.reset();
            return;
        }
        size_ = RenderSize{size.width(), size.height()};
        startTimer();
        compose(true);
    }

    void startTimer() {
        timer_.cancel();
        if (!size_) return;
        timer_ = owner_.scheduler_.every(owner_.framePeriod(), [life = life_] {
            if (life->self) life->self->compose(false);
        });
    }

    // Once per frame period, and at once (`force`) after a change of what the output
    // shows or of its size.
    void compose(bool force) {
        if (!size_) return;  // no window asks
        const RenderSize size = *size_;
        std::vector<FramePtr> sources = owner_.sourceFrames();
        const bool changed = force || generation_ != owner_.generation_ || !(size == madeSize_) || !made_;
        if (!changed && !sources.empty() && sources == sources_) return;
        generation_ = owner_.generation_;
        sources_ = std::move(sources);
        madeSize_ = size;
        made_ = true;
        Request request{ShowOutputPictures::outputCanvasImage(output_, owner_.mixer_, size), size};
        if (inFlight_) {
            waiting_ = std::move(request);  // the newest waits; an older one is dropped
            return;
        }
        start(std::move(request));
    }

    // Waits for the render thread and takes what it finished (main thread).
    void settle() {
        while (inFlight_) {
            queue_->drain();
            finish();
        }
    }

private:
    struct Request {
        Image image;
        RenderSize size;
    };
    struct Life {
        OutputCanvasProvider* self = nullptr;  // main thread
        std::mutex mutex;
        std::optional<FramePtr> finished;
    };

    void start(Request request) {
        inFlight_ = true;
        Scheduler& scheduler = owner_.scheduler_;
        queue_->async([request = std::move(request), life = life_, &scheduler] {
            FramePtr frame = renderToPixelBuffer(request.image, request.size.width, request.size.height);
            {
                std::lock_guard lock(life->mutex);
                life->finished = std::move(frame);
            }
            scheduler.post([life] {
                if (life->self) life->self->finish();
            });
        });
    }

    void finish() {
        std::optional<FramePtr> frame;
        {
            std::lock_guard lock(life_->mutex);
            frame.swap(life_->finished);
        }
        if (!frame) return;  // already taken
        inFlight_ = false;
        if (*frame) {
            std::lock_guard lock(mutex_);
            newest_ = std::move(*frame);
        }
        ++owner_.renderCount_;
        if (waiting_) {
            Request next = std::move(*waiting_);
            waiting_.reset();
            start(std::move(next));
        }
        if (ready_) ready_();
    }

    ShowOutputPictures& owner_;
    const qint64 output_;
    std::shared_ptr<Life> life_;
    mutable std::mutex mutex_;
    FramePtr newest_;

    // Main thread.
    std::optional<RenderSize> size_;
    std::function<void()> ready_;
    TimerHandle timer_;
    bool inFlight_ = false;
    std::optional<Request> waiting_;
    bool made_ = false;
    RenderSize madeSize_;
    std::uint64_t generation_ = 0;
    // The input frames the newest picture was made from (held, so none is recycled
    // meanwhile).
    std::vector<FramePtr> sources_;

    std::unique_ptr<SerialQueue> queue_;  // last: stopped first
};

ShowOutputPictures::ShowOutputPictures(MixerState& mixer, Scheduler& scheduler, QObject* parent)
    : QObject(parent), mixer_(mixer), scheduler_(scheduler) {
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
    connect(&mixer_, &MixerState::frameRateChanged, this, [this] {
        for (auto& [output, provider] : providers_) provider->startTimer();
    });
}

ShowOutputPictures::~ShowOutputPictures() = default;

OutputCanvasProvider& ShowOutputPictures::provider(qint64 output) {
    auto& provider = providers_[output];
    if (!provider) provider = std::make_shared<OutputCanvasProvider>(*this, output);
    return *provider;
}

std::shared_ptr<const FrameProvider> ShowOutputPictures::outputPicture(qint64 output) {
    provider(output);
    return providers_[output];
}

void ShowOutputPictures::requestPictures(qint64 output, QSize size, std::function<void()> ready) {
    provider(output).request(size, std::move(ready));
}

void ShowOutputPictures::invalidate() {
    ++generation_;
    // The changes of one step (a cut moves Program and Preview) make one new picture,
    // composed in the next main-thread turn.
    if (composeQueued_) return;
    composeQueued_ = true;
    scheduler_.post([self = QPointer<ShowOutputPictures>(this)] {
        if (self) self->composeChanged();
    });
}

void ShowOutputPictures::composeChanged() {
    if (!composeQueued_) return;  // done already
    composeQueued_ = false;
    // A picture composed since the change (a window that asked meanwhile) stands.
    for (auto& [output, provider] : providers_) provider->compose(false);
}

bool ShowOutputPictures::settle(double) {
    composeChanged();
    for (auto& [output, provider] : providers_) provider->settle();
    return true;
}

double ShowOutputPictures::framePeriod() const { return 1.0 / framesPerSecond(mixer_.frameRate()); }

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

} // namespace kalmo
