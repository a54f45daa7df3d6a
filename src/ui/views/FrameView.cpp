/*
 * Turns the newest frame into what the widget shows, on the OpenGL or the raster path as usesGL()
 * decides at that moment. Changes of frame or layout go to requestPicture(), which presents the
 * frame, takes it as it is, leaves it to the paint or hands a Job to a worker. The worker's Result
 * comes back through takeFinished() to takeResult(). requested_ numbers the requests and applied_
 * is the newest one dealt with, so late results can be told apart. The mutex in Pictures guards
 * the exchange between the threads.
 */
#include "ui/views/FrameView.h"

#include "core/FramePool.h"
#include "model/FrameProvider.h"
#include "render/Compositor.h"
#include "render/Image.h"
#include "render/YuvConverter.h"
#include "ui/views/FrameGLSurface.h"
#include "ui/views/FrameQImage.h"
#include "ui/views/FrameViewWorkers.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPointer>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kalmo {

namespace {
// Read when a view is constructed, so changing it leaves existing views on their path.
bool openGLAllowed = true;

// Tries a throwaway context on an offscreen surface; a failure at any step means the raster path.
bool probeOpenGL() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    // The string can be asked for only while the context is current, so it is examined before
    // doneCurrent().
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const bool software = FrameView::isSoftwareRenderer(QString::fromLatin1(renderer ? renderer : ""));
    context.doneCurrent();
    return !software;
}

// Scaled pictures kept for reuse per view: the one shown, one being made, one waiting.
constexpr std::size_t keptPictures = 3;
} // namespace

// One picture to make: the frame, the view's size in device pixels and how the frame
// lies in it; or, for the OpenGL path, only the BGRA version of a camera frame.
struct FrameView::Job {
    // Taken from requested_; a higher number is a newer request.
    std::uint64_t sequence = 0;
    FramePtr frame;
    int width = 0;
    int height = 0;
    double dpr = 1.0;
    VideoGravity gravity = VideoGravity::resizeAspectFill;
    InputCrop crop;
    bool convertOnly = false;
};

struct FrameView::Result {
    std::uint64_t sequence = 0;
    FramePtr source;
    QImage picture;      // raster path; null when nothing of the frame shows
    FramePtr converted;  // OpenGL path
    // Set only after the compositor has rendered, so empty results do not count as scalings.
    bool scaled = false;
};

// What a view shares with the workers. The view clears `owner` (under the mutex) when
// it goes; a job that finishes later then hands nothing over.
struct FrameView::Pictures {
    std::mutex mutex;
    // Notified when busy turns false; settle() waits on it.
    std::condition_variable idle;
    FrameView* owner = nullptr;
    Scheduler* scheduler = nullptr;
    bool busy = false;
    std::optional<Job> waiting;
    std::optional<Result> finished;
    // True while a call to takeFinished() is on its way. Further results then just replace
    // `finished`, so slow ticks of the scheduler do not pile up calls.
    bool handOverPosted = false;
    // Used by one job at a time.
    std::unique_ptr<FramePool> pool;
};

FrameView::FrameView(Scheduler* scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), pictures_(std::make_shared<Pictures>()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pictures_->owner = this;
    pictures_->scheduler = scheduler;
    if (openGLAvailable()) {
        gl_ = new FrameGLSurface(this);
        gl_->setGeometry(rect());
    }
}

FrameView::~FrameView() {
    tick_.cancel();
    // A running job holds its own reference to Pictures, so there is no need to wait for it here.
    // Dropping the waiting job lets the worker stop after the present one.
    std::lock_guard lock(pictures_->mutex);
    pictures_->owner = nullptr;
    pictures_->waiting.reset();
}

bool FrameView::openGLAvailable() {
    static const bool available = probeOpenGL();
    return openGLAllowed && available;
}

void FrameView::setOpenGLAllowed(bool allowed) { openGLAllowed = allowed; }

bool FrameView::isSoftwareRenderer(const QString& renderer) {
    const QString r = renderer.toLower();
    for (const char* name : {"llvmpipe", "softpipe", "software", "swrast", "lavapipe"})
        if (r.contains(QLatin1String(name))) return true;
    return false;
}

// An OpenGL view at opacity 0.5 keeps its surface, hidden, and uses the raster path until it is
// opaque again.
bool FrameView::usesGL() const { return gl_ && opacity_ >= 1.0; }

void FrameView::setProvider(const std::shared_ptr<const FrameProvider>& provider) {
    provider_ = provider;
    hasProvider_ = static_cast<bool>(provider);
    // pollProvider() returns false at once when there is no provider, so the old frame is dropped
    // here. A new provider without a frame empties the view inside pollProvider() itself.
    if (!pollProvider() && !provider && frame_) {
        frame_.reset();
        frameChanged();
    }
    updateTicking();
}

void FrameView::setFrame(FramePtr frame) {
    // The provider goes before the comparison, so setting the frame already shown still stops the
    // polling.
    provider_.reset();
    hasProvider_ = false;
    updateTicking();
    if (frame == frame_) return;
    frame_ = std::move(frame);
    frameChanged();
}

void FrameView::setGravity(VideoGravity gravity) {
    if (gravity == gravity_) return;
    gravity_ = gravity;
    layoutChanged();
}

void FrameView::setCrop(const InputCrop& crop) {
    if (crop == crop_) return;
    crop_ = crop;
    layoutChanged();
}

void FrameView::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    const bool wasGL = usesGL();
    opacity_ = opacity;
    // Only crossing 1.0 changes the path. The raster picture was not kept up while OpenGL drew, so
    // it counts as stale. Other changes need just a repaint, as paintEvent() applies the opacity.
    if (gl_ && usesGL() != wasGL) {
        gl_->setVisible(usesGL());
        scaledIsCurrent_ = false;
        requestPicture();
    }
    update();
}

FramePlacement FrameView::placement() const {
    if (!frame_) return {};
    return placeFrame(QSizeF(frame_->width(), frame_->height()), QSizeF(size()), gravity_, crop_);
}

bool FrameView::pollProvider() {
    if (!hasProvider_) return false;
    auto provider = provider_.lock();
    // A provider that has gone away counts as one without a frame, so the view empties.
    FramePtr newest = provider ? provider->currentFrame() : nullptr;
    // The shown frame is held, so a pool cannot hand its memory out again: another
    // pointer is another picture.
    if (newest == frame_) return false;
    frame_ = std::move(newest);
    frameChanged();
    return true;
}

void FrameView::frameChanged() {
    // The old picture stays in scaled_ and on screen until its successor arrives. If the view is
    // hidden the flag stays false, and showEvent() asks again.
    scaledIsCurrent_ = false;
    requestPicture();
}

void FrameView::layoutChanged() {
    scaledIsCurrent_ = false;
    requestPicture();
}

// Copies everything the picture depends on, so a worker never reads the view. Sizes are rounded to
// device pixels: a width of 101 at a ratio of 1.5 gives 152.
FrameView::Job FrameView::currentJob() const {
    Job job;
    job.frame = frame_;
    job.dpr = devicePixelRatioF();
    job.width = int(std::lround(width() * job.dpr));
    job.height = int(std::lround(height() * job.dpr));
    job.gravity = gravity_;
    job.crop = crop_;
    job.convertOnly = usesGL();
    return job;
}

void FrameView::requestPicture(bool now) {
    // A view out of sight makes no pictures; it asks again when it is shown.
    if (!isVisible() && !now) return;
    if (usesGL()) {
        // BGRA needs no conversion and is presented at once, as is a null frame. Other formats go
        // on to the worker below.
        if (!frame_ || frame_->format() == PixelFormat::BGRA) {
            gl_->present(frame_, placement());
            return;
        }
    } else {
        const Job job = currentJob();
        if (!frame_ || job.width <= 0 || job.height <= 0) {
            applied_ = ++requested_;  // a picture still being made is of no use now
            scaled_ = QImage();
            scaledFrom_.reset();
            scaledIsCurrent_ = true;
            update();
            return;
        }
        // A BGRA frame of the view's own size needs no scaling: it is drawn as it is.
        const QRectF whole(0, 0, job.width, job.height);
        // Equal sizes are not enough, since a crop could still zoom or shift the frame; the
        // placement must be exactly the whole view. A 1920 by 1080 frame in a view of 960 by 540
        // at a ratio of 2 passes.
        const FramePlacement place =
            placeFrame(QSizeF(frame_->width(), frame_->height()), whole.size(), gravity_, crop_);
        if (frame_->format() == PixelFormat::BGRA && frame_->width() == job.width && frame_->height() == job.height &&
            place.picture == whole && place.clip == whole) {
            // Settles this request at once, so results of earlier jobs that arrive later are
            // ignored.
            applied_ = ++requested_;
            scaled_ = imageOverFrame(frame_);
            scaled_.setDevicePixelRatio(job.dpr);
            scaledFrom_ = frame_;
            scaledIsCurrent_ = true;
            update();
            return;
        }
        // makePicture() uses the pool without a lock, so this branch needs the view's worker to be
        // idle; settle() waits for that first.
        if (now) {
            Job made = job;
            made.sequence = ++requested_;
            takeResult(makePicture(made, *pictures_));
            scaledIsCurrent_ = true;
            return;
        }
        if (!scheduler_) {
            update();  // made at the paint
            return;
        }
    }

    Job job = currentJob();
    job.sequence = ++requested_;
    {
        std::lock_guard lock(pictures_->mutex);
        // One job per view runs at a time, which keeps the pool to a single user. In a burst of
        // requests only the newest waits.
        if (pictures_->busy) {
            pictures_->waiting = std::move(job);  // replaces an older request
            return;
        }
        pictures_->busy = true;
    }
    // The picture is made without the lock. Storing it and choosing between the waiting job and
    // going idle then happen under one lock, so a new request either is found in `waiting` or sees
    // busy false and submits its own job.
    FrameViewWorkers::shared().submit([pictures = pictures_, job = std::move(job)]() mutable {
        for (;;) {
            Result made = makePicture(job, *pictures);
            std::lock_guard lock(pictures->mutex);
            pictures->finished = std::move(made);
            if (pictures->owner && !pictures->handOverPosted) {
                pictures->handOverPosted = true;
                // post() is called with the mutex held and takeFinished() locks it again, so the
                // scheduler must not run the callback inside post(). The weak pointer lets a
                // callback that outlives the view do nothing.
                pictures->scheduler->post([weak = std::weak_ptr<Pictures>(pictures)] {
                    if (auto p = weak.lock(); p && p->owner) p->owner->takeFinished();
                });
            }
            if (!pictures->waiting) {
                pictures->busy = false;
                pictures->idle.notify_all();
                return;
            }
            job = std::move(*pictures->waiting);
            pictures->waiting.reset();
        }
    });
}

// Works from the job and the pool alone, on whichever thread calls it. If nothing shows, no pool
// frame is free or rendering fails, the result has a null picture but keeps its sequence, so it
// still replaces the older picture.
FrameView::Result FrameView::makePicture(const Job& job, Pictures& pictures) {
    Result r;
    r.sequence = job.sequence;
    r.source = job.frame;
    if (!job.frame) return r;
    if (job.convertOnly) {
        r.converted = YuvConverter::converted(job.frame);
        return r;
    }
    const FramePlacement place = placeFrame(QSizeF(job.frame->width(), job.frame->height()),
                                            QSizeF(job.width, job.height), job.gravity, job.crop);
    if (place.clip.isEmpty()) return r;
    // The pool is kept while the view's size stays the same and replaced when it changes.
    if (!pictures.pool || pictures.pool->width() != job.width || pictures.pool->height() != job.height)
        pictures.pool = std::make_unique<FramePool>(PixelFormat::BGRA, job.width, job.height, keptPictures);
    FramePtr target = pictures.pool->acquire();
    if (!target) return r;
    // A clip that is not empty means placeFrame() found a positive frame size, so these divisions
    // hold. A frame 400 wide whose picture is 200 wide gives 0.5; the transform then moves it to
    // the picture's corner, and the crop cuts off what overflows.
    const double sx = place.picture.width() / job.frame->width();
    const double sy = place.picture.height() / job.frame->height();
    const Image picture = Image::fromFrame(job.frame)
                              .transformed(Affine{sx, 0, 0, sy, place.picture.x(), place.picture.y()})
                              .cropped(ImageRect{place.clip.x(), place.clip.y(), place.clip.width(),
                                                 place.clip.height()});
    if (!Compositor::render(picture, *target)) return r;
    // The image holds the target frame, which stays out of the pool's reach while the picture is
    // in use.
    r.picture = imageOverFrame(target);
    r.picture.setDevicePixelRatio(job.dpr);
    r.scaled = true;
    return r;
}

void FrameView::takeFinished() {
    std::optional<Result> result;
    {
        std::lock_guard lock(pictures_->mutex);
        pictures_->handOverPosted = false;
        // May find nothing, when settle() has already taken the result this call was posted for.
        result.swap(pictures_->finished);
    }
    if (result) takeResult(std::move(*result));
}

void FrameView::takeResult(Result result) {
    // A picture made for an older request than the one shown is of no use.
    if (result.sequence <= applied_) return;
    applied_ = result.sequence;
    if (result.scaled) ++scaleCount_;
    if (result.converted) {
        // The conversion may end after the frame or the opacity has changed, and its result is
        // then dropped. The placement is computed now, so a resize in the meantime is respected.
        if (usesGL() && result.source == frame_) gl_->present(std::move(result.converted), placement());
        return;
    }
    scaled_ = std::move(result.picture);
    scaledFrom_ = std::move(result.source);
    // With a newer request outstanding this picture is still shown, but marked as stale.
    scaledIsCurrent_ = result.sequence == requested_;
    update();
}

bool FrameView::settle(double timeoutSeconds) {
    std::optional<Result> result;
    {
        std::unique_lock lock(pictures_->mutex);
        // Busy stays true across a waiting job, so this waits for the newest request as well.
        if (!pictures_->idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                      [&] { return !pictures_->busy; }))
            return false;
        result.swap(pictures_->finished);
    }
    if (result) takeResult(std::move(*result));
    // A view that is not on screen (or was resized since) makes its picture now.
    if (!usesGL() && !scaledIsCurrent_) requestPicture(true);
    return true;
}

bool FrameView::settleAll(QWidget& root, double timeoutSeconds) {
    bool settled = true;
    if (auto* self = qobject_cast<FrameView*>(&root)) settled = self->settle(timeoutSeconds);
    // settle() stands before the && so that one timeout does not skip the views after it. The
    // timeout applies to each view separately.
    for (FrameView* view : root.findChildren<FrameView*>()) settled = view->settle(timeoutSeconds) && settled;
    return settled;
}

void FrameView::updateTicking() {
    const bool wanted = scheduler_ && hasProvider_ && isVisible();
    // Does nothing when the timer is already as wanted, so callers need not check first.
    if (wanted == tick_.isActive()) return;
    if (!wanted) {
        tick_.cancel();
        return;
    }
    QPointer<FrameView> self(this);
    tick_ = scheduler_->every(pollInterval, [self] {
        if (self) self->pollProvider();
    });
}

void FrameView::paintEvent(QPaintEvent*) {
    if (usesGL()) return;
    if (!scheduler_ && !scaledIsCurrent_) requestPicture(true);
    if (scaled_.isNull() || opacity_ <= 0.0) return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawImage(QPointF(0, 0), scaled_);
    // Repaints of the same frame count once. The pointer is only compared, never followed.
    if (scaledFrom_ && scaledFrom_.get() != lastShown_) {
        lastShown_ = scaledFrom_.get();
        ++shownFrames_;
    }
}

void FrameView::resizeEvent(QResizeEvent*) {
    if (gl_) gl_->setGeometry(rect());
    layoutChanged();
}

void FrameView::showEvent(QShowEvent*) {
    updateTicking();
    // The OpenGL path does not keep scaledIsCurrent_ up to date, so it asks each time it is shown.
    if (!scaledIsCurrent_ || usesGL()) requestPicture();
}

void FrameView::hideEvent(QHideEvent*) { updateTicking(); }

} // namespace kalmo
