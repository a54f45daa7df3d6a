#pragma once

#include "core/Frame.h"
#include "core/Scheduler.h"
#include "model/InputCrop.h"
#include "sources/VideoGravity.h"
#include "ui/views/FramePlacement.h"

#include <QImage>
#include <QWidget>
#include <memory>

namespace kalmo {

class FrameProvider;
class FrameGLSurface;

// The one widget every picture on screen is drawn by: the newest frame of a provider
// (or a frame set directly) with a gravity and a crop. Where OpenGL can be had the
// frame goes up as a texture once and the GPU scales it at every paint; otherwise the
// frame is scaled once per new frame into a picture of the view's size, and a paint
// only copies that picture. A provider is asked for its frame on the scheduler's
// ticks while the view is shown; the view repaints only when the frame changed.
// Where there is no frame the view draws nothing (raster) or black (OpenGL).
class FrameView : public QWidget {
    Q_OBJECT
public:
    enum class RenderPath { raster, openGL };

    // How often a shown view asks its provider for a new frame, in seconds.
    static constexpr double pollInterval = 1.0 / 60.0;

    // Without a scheduler the owner calls pollProvider() itself.
    explicit FrameView(Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~FrameView() override;

    // Whether this process can draw views with OpenGL (decided once; never under the
    // offscreen platform). setOpenGLAllowed(false) keeps later views on the raster path.
    static bool openGLAvailable();
    static void setOpenGLAllowed(bool allowed);
    RenderPath renderPath() const { return gl_ ? RenderPath::openGL : RenderPath::raster; }

    // The provider is held weakly; null stops showing one. Its frame is taken at once.
    void setProvider(const std::shared_ptr<const FrameProvider>& provider);
    // Shows this frame (and forgets any provider).
    void setFrame(FramePtr frame);
    void setGravity(VideoGravity gravity);
    void setCrop(const InputCrop& crop);

    VideoGravity gravity() const { return gravity_; }
    const InputCrop& crop() const { return crop_; }
    const FramePtr& frame() const { return frame_; }
    // Where the frame lands in the view now.
    FramePlacement placement() const;

    // Takes the provider's newest frame; true (and a repaint) only when it is another
    // frame than the one shown.
    bool pollProvider();

    // How many times a frame was scaled on the raster path, for checks of the
    // once-per-frame rule.
    int rasterScaleCount() const { return scaleCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void frameChanged();
    void layoutChanged();
    void updateTicking();
    void rebuildRasterPicture();

    Scheduler* scheduler_;
    TimerHandle tick_;
    std::weak_ptr<const FrameProvider> provider_;
    bool hasProvider_ = false;
    FramePtr frame_;
    VideoGravity gravity_ = VideoGravity::resizeAspectFill;
    InputCrop crop_;
    FrameGLSurface* gl_ = nullptr;
    QImage scaled_;
    bool scaledIsCurrent_ = false;
    int scaleCount_ = 0;
};

} // namespace kalmo
