#pragma once

#include "core/Frame.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"
#include "model/AnyInputSource.h"
#include "model/ChromaKeyConfig.h"
#include "render/Image.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kalmo {

// Renders a keyed (and, given a background, light-wrapped) picture of one input off
// the main thread for on-screen previews, at the input's own resolution. Its owner
// drives it with a refresh timer. Requests that arrive while a render is busy are
// merged: only the newest waits, so a slow render never builds a backlog. A request
// carries the inputs' frames, taken on the main thread, never the inputs themselves:
// the render thread can never hold the last reference to an input.
class ChromaKeyedFrameRenderer : public QObject {
    Q_OBJECT
public:
    explicit ChromaKeyedFrameRenderer(Scheduler& scheduler, QObject* parent = nullptr);
    // Cancels the refresh timer and finishes the render in progress.
    ~ChromaKeyedFrameRenderer() override;

    // The newest preview (premultiplied BGRA), or null: none yet, or the last render
    // could not make one.
    FramePtr image() const { return image_; }

    // The refresh timer the owner installs; replacing it cancels the previous one.
    const TimerHandle& timer() const { return timer_; }
    void setTimer(TimerHandle timer);

    // Main thread. Without a source, or while the source has no picture, nothing
    // happens (the last preview stays). Otherwise a render of the source's current
    // frame with the config is requested; the result is published on the main thread.
    void render(const InputRef& source, const InputRef& background, const ChromaKeyConfig& config);

    // Main thread. The largest picture later renders make, in pixels: a larger source
    // is scaled down (each side on its own) before it is keyed, and its background with
    // it, so a small on-screen box does not key a full-size picture. Empty (the
    // default): the source's own size.
    void setPreviewSize(QSize size) { previewSize_ = size; }
    QSize previewSize() const { return previewSize_; }

    // Main thread. Drops the preview (announcing null when there was one) and every
    // render requested before, whose result is never published: the next preview is
    // of what is asked for from now on.
    void clear();

    // The input's current picture, or none for inputs without one.
    static std::optional<Image> frameImage(const AnyInputSource& input);

    // Waits until every requested render has finished (not for its publication).
    void waitUntilIdle();
    // The thread renders run on; tests hold it busy through it.
    SerialQueue& renderQueue() { return queue_; }

signals:
    void imageChanged(const kalmo::FramePtr& image);

private:
    struct Request {
        Image source;
        std::optional<Image> background;
        ChromaKeyConfig config;
        QSize size;
        std::uint64_t generation = 0;
    };
    void runNewest();
    void publish(FramePtr picture, std::uint64_t generation);

    Scheduler& scheduler_;
    FramePtr image_;
    TimerHandle timer_;
    QSize previewSize_;
    std::uint64_t generation_ = 0;  // main thread; raised by clear()
    QPointer<ChromaKeyedFrameRenderer> self_;
    std::mutex mutex_;
    std::optional<Request> pending_;
    bool jobQueued_ = false;
    SerialQueue queue_{"kalmo.chromakey.render", true};  // last: stopped first
};

} // namespace kalmo
