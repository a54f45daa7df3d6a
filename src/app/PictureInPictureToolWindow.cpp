/*
 * Passes show() on to the settings window's controller, held by plain reference, so the controller
 * must outlive this object.
 */
#include "app/PictureInPictureToolWindow.h"

#include "ui/overlays/PictureInPictureWindowController.h"

namespace kalmo {

PictureInPictureToolWindow::PictureInPictureToolWindow(PictureInPictureWindowController& controller)
    : controller_(controller) {}

void PictureInPictureToolWindow::show() { controller_.show(); }

} // namespace kalmo
