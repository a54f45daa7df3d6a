#include "ui/views/FrameView.h"

#include "model/FrameProvider.h"
#include "render/Compositor.h"
#include "render/Image.h"
#include "render/YuvConverter.h"
#include "ui/views/FrameGLSurface.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QPointer>
#include <cmath>

namespace kalmo {

namespace {
bool openGLAllowed = true;

bool probeOpenGL() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    context.doneCurrent();
    return true;
}

// A QImage over a frame's pixels that keeps the frame alive as long as it is used.
QImage imageOver(FramePtr frame) {
    auto* holder = new FramePtr(frame);
    return QImage(frame->data(), frame->width(), frame->height(), frame->stride(),
                  QImage::Format_ARGB32_Premultiplied,
                  [](void* info) { delete static_cast<FramePtr*>(info); }, holder);
}
} // namespace

FrameView::FrameView(Scheduler* scheduler, QWidget* parent) : QWidget(parent), scheduler_(scheduler) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (openGLAvailable()) {
        gl_ = new FrameGLSurface(this);
        gl_->setGeometry(rect());
    }
}

FrameView::~FrameView() { tick_.cancel(); }

bool FrameView::openGLAvailable() {
    static const bool available = probeOpenGL();
    return openGLAllowed && available;
}

void FrameView::setOpenGLAllowed(bool allowed) { openGLAllowed = allowed; }

void FrameView::setProvider(const std::shared_ptr<const FrameProvider>& provider) {
    provider_ = provider;
    hasProvider_ = static_cast<bool>(provider);
    if (!pollProvider() && !provider && frame_) {
        frame_.reset();
        frameChanged();
    }
    updateTicking();
}

void FrameView::setFrame(FramePtr frame) {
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

FramePlacement FrameView::placement() const {
    if (!frame_) return {};
    return placeFrame(QSizeF(frame_->width(), frame_->height()), QSizeF(size()), gravity_, crop_);
}

bool FrameView::pollProvider() {
    if (!hasProvider_) return false;
    auto provider = provider_.lock();
    FramePtr newest = provider ? provider->currentFrame() : nullptr;
    // The shown frame is held, so a pool cannot hand its memory out again: another
    // pointer is another picture.
    if (newest == frame_) return false;
    frame_ = std::move(newest);
    frameChanged();
    return true;
}

void FrameView::frameChanged() {
    scaledIsCurrent_ = false;
    if (gl_) {
        FramePtr bgra = frame_ && frame_->format() != PixelFormat::BGRA ? YuvConverter::converted(frame_) : frame_;
        gl_->present(std::move(bgra), placement());
        return;
    }
    update();
}

void FrameView::layoutChanged() {
    scaledIsCurrent_ = false;
    if (gl_) {
        gl_->present(frame_ && frame_->format() != PixelFormat::BGRA ? YuvConverter::converted(frame_) : frame_,
                     placement());
        return;
    }
    update();
}

void FrameView::updateTicking() {
    const bool wanted = scheduler_ && hasProvider_ && isVisible();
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

void FrameView::rebuildRasterPicture() {
    scaledIsCurrent_ = true;
    scaled_ = QImage();
    if (!frame_) return;
    const double dpr = devicePixelRatioF();
    const int W = int(std::lround(width() * dpr)), H = int(std::lround(height() * dpr));
    if (W <= 0 || H <= 0) return;
    const FramePlacement place =
        placeFrame(QSizeF(frame_->width(), frame_->height()), QSizeF(W, H), gravity_, crop_);
    if (place.clip.isEmpty()) return;
    FramePtr target = Frame::create(PixelFormat::BGRA, W, H);
    if (!target) return;
    const double sx = place.picture.width() / frame_->width();
    const double sy = place.picture.height() / frame_->height();
    const Image picture = Image::fromFrame(frame_)
                              .transformed(Affine{sx, 0, 0, sy, place.picture.x(), place.picture.y()})
                              .cropped(ImageRect{place.clip.x(), place.clip.y(), place.clip.width(),
                                                 place.clip.height()});
    if (!Compositor::render(picture, *target)) return;
    ++scaleCount_;
    scaled_ = imageOver(std::move(target));
    scaled_.setDevicePixelRatio(dpr);
}

void FrameView::paintEvent(QPaintEvent*) {
    if (gl_) return;
    if (!scaledIsCurrent_) rebuildRasterPicture();
    if (scaled_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), scaled_);
}

void FrameView::resizeEvent(QResizeEvent*) {
    if (gl_) gl_->setGeometry(rect());
    layoutChanged();
}

void FrameView::showEvent(QShowEvent*) { updateTicking(); }

void FrameView::hideEvent(QHideEvent*) { updateTicking(); }

} // namespace kalmo
