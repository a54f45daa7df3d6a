/*
 * Keys previews on a serial queue and hands the results back through the scheduler. render()
 * stores a request in a single slot, runNewest() takes it on the queue, scales and keys it, and
 * publish() posts the picture back, where it becomes image_. The mutex guards pending_ and
 * jobQueued_; image_, previewSize_ and generation_ are used without it and must stay on the main
 * thread.
 */
#include "render/ChromaKeyedFrameRenderer.h"

#include "render/ChromaKey.h"
#include "render/FrameGeometry.h"
#include "render/PixelBuffers.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

ChromaKeyedFrameRenderer::ChromaKeyedFrameRenderer(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler), self_(this) {}

ChromaKeyedFrameRenderer::~ChromaKeyedFrameRenderer() { timer_.cancel(); }

void ChromaKeyedFrameRenderer::setTimer(TimerHandle timer) {
    timer_.cancel();
    timer_ = std::move(timer);
}

void ChromaKeyedFrameRenderer::render(const InputRef& source, const InputRef& background,
                                      const ChromaKeyConfig& config) {
    if (!source) return;
    std::optional<Image> picture = frameImage(*source);
    if (!picture) return;  // no picture yet: the previous preview stays
    std::optional<Image> behind;
    if (background) behind = frameImage(*background);
    {
        std::lock_guard lock(mutex_);
        // The size and generation are copied into the request, so the render thread need not read
        // those members.
        pending_ = Request{std::move(*picture), std::move(behind), config, previewSize_, generation_};
        if (jobQueued_) return;  // the waiting job will take this newer request
        jobQueued_ = true;
    }
    queue_.async([this] { runNewest(); });
}

void ChromaKeyedFrameRenderer::runNewest() {
    std::optional<Request> request;
    {
        std::lock_guard lock(mutex_);
        // Taking the request and lowering the flag under one lock leaves no gap: a request stored
        // later finds the flag down and queues its own job.
        request.swap(pending_);
        jobQueued_ = false;
    }
    if (!request) return;
    std::optional<Image> source = std::move(request->source);
    std::optional<Image> background = std::move(request->background);
    const ImageRect size = source->extent();
    double width = size.width, height = size.height, blur = lightWrapBlurRadius;
    const QSize limit = request->size;
    if (!limit.isEmpty() && (limit.width() < width || limit.height() < height)) {
        // Capping the factors at 1 prevents enlarging. A 1920 x 1080 source with a 480 x 540 limit
        // gets 0.25 and 0.5, and the blur becomes 24 * sqrt(0.125), about 8.5.
        const double sx = std::min(1.0, limit.width() / width), sy = std::min(1.0, limit.height() / height);
        source = source->scaled(sx, sy);
        if (background) background = background->scaled(sx, sy);
        width = std::round(width * sx);
        height = std::round(height * sy);
        blur *= std::sqrt(sx * sy);
    }
    const Image out = applyLightWrap(*source, background, request->config, blur);
    publish(renderToPixelBuffer(out, width, height), request->generation);
}

void ChromaKeyedFrameRenderer::publish(FramePtr picture, std::uint64_t generation) {
    // The posted closure may run after this object is gone, so it carries a QPointer to test
    // instead of `this`.
    QPointer<ChromaKeyedFrameRenderer> self = self_;
    scheduler_.post([self, picture = std::move(picture), generation] {
        // A render asked for before the last clear() is of what is no longer shown.
        if (!self || self->generation_ != generation) return;
        self->image_ = picture;
        emit self->imageChanged(picture);
    });
}

void ChromaKeyedFrameRenderer::clear() {
    ++generation_;
    {
        std::lock_guard lock(mutex_);
        // jobQueued_ stays as it is: a job still waiting finds the slot empty and returns, or
        // serves a request made after this call.
        pending_.reset();
    }
    if (!image_) return;
    image_ = nullptr;
    emit imageChanged(nullptr);
}

std::optional<Image> ChromaKeyedFrameRenderer::frameImage(const AnyInputSource& input) {
    FramePtr frame = currentFrame(input);
    if (!frame) return std::nullopt;
    return Image::fromFrame(std::move(frame));
}

void ChromaKeyedFrameRenderer::waitUntilIdle() { queue_.drain(); }

} // namespace kalmo
