/*
 * Builds an output window around its content view and returns it behind the OutputSurface
 * interface. The handle holds a guarded pointer, so once the window is gone its queries answer
 * false and its requests do nothing.
 */
#include "ui/views/OutputWindowOpener.h"

#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/views/ProgramOutputView.h"

#include <QPointer>

namespace kalmo {

namespace {
// The controller's hold on one window. The window is deleted later, never while a
// key event of its own may still be on the stack.
class WindowHandle final : public OutputSurface {
public:
    explicit WindowHandle(KeyableBorderlessWindow* window) : window_(window) {}
    // Dropping the handle takes the window down too; after an explicit closeSurface this second
    // call finds the pointer empty.
    ~WindowHandle() override { closeSurface(); }
    bool isOnTargetDisplay() const override { return window_ && window_->isOnTargetDisplay(); }
    bool isFullScreen() const override { return window_ && window_->isFullScreenNow(); }
    void enterFullScreen() override {
        if (window_) window_->showFullScreen();
    }
    void closeSurface() override {
        if (!window_) return;
        // The window closes at once, but its memory is freed only when control returns to the
        // event loop. Clearing the pointer cuts the handle off in the meantime.
        window_->close();
        window_->deleteLater();
        window_.clear();
    }

private:
    QPointer<KeyableBorderlessWindow> window_;
};
} // namespace

OutputWindowOpener::OutputWindowOpener(MixerState& mixer, OutputPictureSource& pictures, Scheduler* scheduler,
                                       OutputOverlayViews* overlays)
    : mixer_(mixer), pictures_(pictures), scheduler_(scheduler), overlays_(overlays) {}

std::unique_ptr<OutputSurface> OutputWindowOpener::openOutputWindow(qint64 output, const DisplayInfo& display) {
    auto* content = new ProgramOutputView(output, mixer_, pictures_, scheduler_, overlays_);
    return std::make_unique<WindowHandle>(new KeyableBorderlessWindow(display, content));
}

} // namespace kalmo
