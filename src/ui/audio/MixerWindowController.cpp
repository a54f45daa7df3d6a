/*
 * Creates the mixer window on demand and tracks it through a QPointer, which turns null when the
 * window is deleted. That pointer alone decides whether show() raises the existing window or
 * builds another.
 */
#include "ui/audio/MixerWindowController.h"

#include "mixer/MixerState.h"
#include "ui/audio/AudioMixerView.h"
#include "ui/style/WindowPlacement.h"

#include <QVBoxLayout>

namespace kalmo {

const QString MixerWindowController::windowTitle = QStringLiteral("Mixer");

MixerWindowController::MixerWindowController(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {}

// The window has no parent to delete it, so it goes here; after a close the pointer is null and
// the delete does nothing.
MixerWindowController::~MixerWindowController() { delete window_.data(); }

void MixerWindowController::setMixer(MixerState* mixer) { mixer_ = mixer; }

void MixerWindowController::show() {
    if (window_) {
        bringToFront(*window_);
        return;
    }
    if (!mixer_ || !programMeter_) return;
    auto* window = new QWidget(nullptr, Qt::Window);
    // Closing must delete the window, not just hide it, for window_ to become null and the next
    // show() to build a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(windowTitle);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AudioMixerView(*mixer_, scheduler_, programMeter_, recordingMeter_, window));
    window->resize(640, 320);
    window_ = window;
    showCentredInFront(*window);
}

} // namespace kalmo
