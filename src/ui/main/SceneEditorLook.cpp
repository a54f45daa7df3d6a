/*
 * Turns plain scene and MIDI values into the editor's wording, colours and click action, without
 * keeping any state.
 */
#include "ui/main/SceneEditorLook.h"

#include "ui/style/ConsolePalette.h"

#include <algorithm>

namespace kalmo {

QString sceneFadeLabel(double fadeDuration) {
    // Other short fades keep the number: 0.04 reads "0.0s", not "Cut".
    if (fadeDuration == 0.0) return QStringLiteral("Cut");
    return QString::asprintf("%.1fs", fadeDuration);
}

QString pipLayoutSummary(const MixerScene& scene) {
    if (!scene.pictureInPictures)
        return QStringLiteral("No PIP layout recorded — recalling this scene leaves PIPs as they are");
    const auto on = std::count_if(scene.pictureInPictures->begin(), scene.pictureInPictures->end(),
                                  [](const PictureInPictureConfig& slot) { return slot.isEnabled; });
    if (on == 0) return QStringLiteral("PIP layout recorded — all PIPs off");
    // One slot on gives "1 PIP on", three give "3 PIPs on".
    return QStringLiteral("PIP layout recorded — %1 PIP%2 on")
        .arg(on)
        .arg(on == 1 ? QString() : QStringLiteral("s"));
}

SceneMIDIButtonLook sceneMIDIButtonLook(bool isLearning, bool isBound) {
    // Tested first, so a scene that has a trigger and is learning another offers to cancel the
    // learning, not to unbind.
    if (isLearning)
        return {QStringLiteral("Waiting\u2026"), ConsolePalette::accentPurple(), QColor(Qt::white),
                SceneMIDIClick::cancelLearning};
    if (isBound)
        return {QStringLiteral("MIDI bound"), ConsolePalette::accentGreen(), QColor(Qt::white),
                SceneMIDIClick::unbind};
    return {QStringLiteral("MIDI learn"), ConsolePalette::insetBackground(),
            ConsolePalette::secondaryText(), SceneMIDIClick::learn};
}

} // namespace kalmo
