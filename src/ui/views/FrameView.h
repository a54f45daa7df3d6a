#pragma once

#include "core/Frame.h"
#include "core/Scheduler.h"
#include "model/InputCrop.h"
#include "sources/VideoGravity.h"
#include "ui/views/FramePlacement.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace kalmo {

class FrameProvider;
class FrameGLSurface;

// The one widget every picture on screen is drawn by: the newest frame of a provider
// (or a frame set directly) with a gravity, a crop and an opacity over what lies
// beneath. Where OpenGL runs on a graphics processor the frame goes up as a texture
// once and the GPU scales it at every paint; otherwise (no OpenGL, or only a software
// renderer) the frame is scaled once per new frame into a picture of the view's size,
// and a paint only copies that picture. A frame that already has the view's size is
// drawn as it is.
//
// With a scheduler, the scaling (and turning camera layouts into BGRA) runs on the
// view workers' threads, one job per view at a time, the newest request replacing one
// that waits; the finished picture comes back through the scheduler. Without one it
// runs at the paint. A provider is asked for its frame on the scheduler's ticks while
// the view is shown; the view repaints only when the frame changed. Where there is no
// frame the view draws nothing (raster) or black (OpenGL).
class FrameView : public QWidget {
    Q_OBJECT
public:
    enum class RenderPath { raster, openGL };

    // How often a shown view asks its provider for a new frame, in seconds.
    static constexpr double pollInterval = 1.0 / 60.0;

    // Without a scheduler the owner calls pollProvider() itself. The scheduler must
    // outlive the view.
    explicit FrameView(Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~FrameView() override;

    // Whether this process draws views with OpenGL (decided once): never under the
    // offscreen platform, nor where the OpenGL renderer is a software one, which is far
    // slower than the raster path. setOpenGLAllowed(false) keeps later views on the
    // raster path.
    static bool openGLAvailable();
    static void setOpenGLAllowed(bool allowed);
    // Whether an OpenGL renderer string names a software renderer.
    static bool isSoftwareRenderer(const QString& renderer);
    RenderPath renderPath() const { return gl_ ? RenderPath::openGL : RenderPath::raster; }

    // The provider is held weakly; null stops showing one. Its frame is taken at once.
    void setProvider(const std::shared_ptr<const FrameProvider>& provider);
    // Shows this frame (and forgets any provider).
    void setFrame(FramePtr frame);
    void setGravity(VideoGravity gravity);
    void setCrop(const InputCrop& crop);
    // 1 draws the picture opaque, 0 not at all; between, what lies beneath shows
    // through. An OpenGL view draws through the raster path while it is see-through.
    void setOpacity(double opacity);

    VideoGravity gravity() const { return gravity_; }
    const InputCrop& crop() const { return crop_; }
    double opacity() const { return opacity_; }
    const FramePtr& frame() const { return frame_; }
    // Where the frame lands in the view now.
    FramePlacement placement() const;

    // Takes the provider's newest frame; true (and a repaint) only when it is another
    // frame than the one shown.
    bool pollProvider();

    // Waits (at most `timeoutSeconds`) for the picture being made off the main thread
    // and shows it at once, without waiting for the scheduler. For checks and
    // benchmarks; false on timeout. settleAll() does it for every view under `root`.
    bool settle(double timeoutSeconds = 5.0);
    static bool settleAll(QWidget& root, double timeoutSeconds = 5.0);

    // How many times a frame was scaled on the raster path, for checks of the
    // once-per-frame rule.
    int rasterScaleCount() const { return scaleCount_; }
    // How many different frames this view has drawn, for measuring what it shows.
    std::uint64_t shownFrameCount() const { return shownFrames_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Pictures;
    struct Job;
    struct Result;

    void frameChanged();
    void layoutChanged();
    void updateTicking();
    bool usesGL() const;
    // Asks for the picture of the present frame, layout and path; `now` makes it on
    // the spot, shown or not.
    void requestPicture(bool now = false);
    Job currentJob() const;
    static Result makePicture(const Job& job, Pictures& pictures);
    void takeResult(Result result);
    void takeFinished();

    Scheduler* scheduler_;
    TimerHandle tick_;
    std::weak_ptr<const FrameProvider> provider_;
    bool hasProvider_ = false;
    FramePtr frame_;
    VideoGravity gravity_ = VideoGravity::resizeAspectFill;
    InputCrop crop_;
    double opacity_ = 1.0;
    FrameGLSurface* gl_ = nullptr;
    std::shared_ptr<Pictures> pictures_;
    // The raster picture shown, the frame it was made from, and whether it stands for
    // the present frame and layout.
    QImage scaled_;
    FramePtr scaledFrom_;
    bool scaledIsCurrent_ = false;
    std::uint64_t requested_ = 0;
    std::uint64_t applied_ = 0;
    int scaleCount_ = 0;
    std::uint64_t shownFrames_ = 0;
    const Frame* lastShown_ = nullptr;
};

} // namespace kalmo
