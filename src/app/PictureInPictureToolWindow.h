#pragma once

#include "ui/main/ToolWindowController.h"

namespace kalmo {

class PictureInPictureWindowController;

// The top bar's "PIP" button reaches the PIP settings window through this.
class PictureInPictureToolWindow final : public ToolWindowController {
public:
    explicit PictureInPictureToolWindow(PictureInPictureWindowController& controller);
    void show() override;

private:
    PictureInPictureWindowController& controller_;
};

} // namespace kalmo
