#include "ui/overlays/PictureInPictureWindowController.h"

#include "mixer/MixerState.h"
#include "ui/overlays/PictureInPictureSettingsView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace kalmo {

PictureInPictureWindowController::PictureInPictureWindowController(QObject* parent) : QObject(parent) {}

PictureInPictureWindowController::~PictureInPictureWindowController() { delete window_; }

void PictureInPictureWindowController::setMixer(MixerState* mixer) { mixer_ = mixer; }

void PictureInPictureWindowController::show() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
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
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void PictureInPictureWindowController::closeWindow() {
    if (window_) window_->close();
}

} // namespace kalmo
