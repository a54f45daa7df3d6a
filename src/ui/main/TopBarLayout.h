#pragma once

#include "model/CanvasMode.h"

#include <QString>
#include <vector>

namespace kalmo {

// The items of the main window's top bar, left to right.
enum class TopBarItem {
    wordmark,
    spacer,
    oscStatus,
    canvasModePicker,
    frameRatePicker,
    backgroundLoop,  // only on the 2 x 4K canvas
    outputs,
    saveRecall,  // "Save" and "Recall", one item
    pip,
    midi,
    audio,
    mixer,
    syncTest,
    ptz,
    pipMix,
    music,
    musicVolume,  // only while music plays
    lowerThirds,
    help,
};

struct TopBarState {
    CanvasMode canvasMode = CanvasMode::hd;
    bool musicPlaying = false;
};

// The items present for this state, in bar order.
std::vector<TopBarItem> topBarItems(const TopBarState& state);

// A console button of the bar: its caption and fixed width in points.
struct TopBarButtonSpec {
    QString title;
    int width = 0;
    bool operator==(const TopBarButtonSpec&) const = default;
};

// The button items in bar order ("Save" and "Recall" both, for the one saveRecall item).
struct TopBarButton {
    TopBarItem item;
    TopBarButtonSpec spec;
};
const std::vector<TopBarButton>& topBarButtons();

} // namespace kalmo
