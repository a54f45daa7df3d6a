#pragma once

#include "model/MixerScene.h"

#include <QColor>
#include <QString>

namespace kalmo {

// The texts and looks of the scene editor that follow from the scene alone.

// "Cut" for a fade of exactly 0, else the seconds with one decimal ("0.5s").
QString sceneFadeLabel(double fadeDuration);

// Whether the scene carries a PIP layout, and how many slots it switches on.
QString pipLayoutSummary(const MixerScene& scene);

// What a click on the MIDI button does.
enum class SceneMIDIClick { cancelLearning, unbind, learn };

struct SceneMIDIButtonLook {
    QString text;
    QColor background;
    QColor labelColour;
    SceneMIDIClick click = SceneMIDIClick::learn;

    bool operator==(const SceneMIDIButtonLook&) const = default;
};

// Learning wins over a bound trigger.
SceneMIDIButtonLook sceneMIDIButtonLook(bool isLearning, bool isBound);

} // namespace kalmo
