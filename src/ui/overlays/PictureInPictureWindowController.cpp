/*
 * Keeps at most one window: show() raises the open one or builds a new one around a settings view.
 * The window deletes itself on closing, and window_ is a QPointer that turns null with it, which
 * is how show() knows to build again. Without a mixer, show() does nothing unless a window is
 * already open.
 */
#include "ui/overlays/PictureInPictureWindowController.h"

#include "mixer/MixerState.h"
#include "ui/overlays/PictureInPictureSettingsView.h"
#include "ui/style/WindowPlacement.h"

#include <QVBoxLayout>

namespace kalmo {

PictureInPictureWindowController::PictureInPictureWindowController(QObject* parent) : QObject(parent) {}

// If the parent window has already destroyed the window, window_ is null and the delete does
// nothing.
PictureInPictureWindowController::~PictureInPictureWindowController() { delete window_; }

void PictureInPictureWindowController::setMixer(MixerState* mixer) { mixer_ = mixer; }

void PictureInPictureWindowController::show() {
    if (window_) {
        bringToFront(*window_);
        return;
    }
    if (!mixer_) return;
    auto* window = new QWidget(parentWindow_, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Picture in Picture"));
    QPointer<PictureInPictureWindowController> self(this);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PictureInPictureSettingsView(*mixer_, [self] {
        if (self) self->closeWindow();
    }));
    window->resize(windowWidth, windowHeight);
    window_ = window;
    showCentredInFront(*window);
}

void PictureInPictureWindowController::closeWindow() {
    if (window_) window_->close();
}

} // namespace kalmo
