#pragma once

#include "ui/main/ToolWindowController.h"

namespace kalmo {

class MixerWindowController;

// The top bar's "Mixer" button: opens the audio mixer window or brings it to the front.
class MixerWindowOpener final : public ToolWindowController {
public:
    explicit MixerWindowOpener(MixerWindowController& controller) : controller_(controller) {}
    void show() override;

private:
    MixerWindowController& controller_;
};

} // namespace kalmo
