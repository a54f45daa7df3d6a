/*
 * Derives a chip's appearance from whether its scene is the active one and whether it has a
 * source; keying adds a symbol while active and a suffix to the tooltip. It keeps no state, so
 * callers can recompute the look whenever they need it.
 */
#include "ui/main/SceneChipLook.h"

#include "ui/style/ConsolePalette.h"

namespace kalmo {

namespace {
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
} // namespace

SceneChipLook sceneChipLook(const MixerScene& scene, const std::optional<QUuid>& activeSceneID) {
    SceneChipLook look;
    look.isActive = activeSceneID.has_value() && *activeSceneID == scene.id;
    const bool hasSource = scene.inputID.has_value();
    look.background =
        look.isActive ? ConsolePalette::accentGreen() : ConsolePalette::insetBackground();
    // A missing source outranks being active: such a chip can have the green background, yet its
    // name stays dimmed and takes no click.
    if (!hasSource)
        look.nameColour = withOpacity(ConsolePalette::secondaryText(), 0.35);
    else
        look.nameColour = look.isActive ? QColor(Qt::white) : ConsolePalette::secondaryText();
    look.gearColour = withOpacity(look.isActive ? QColor(Qt::white) : ConsolePalette::secondaryText(), 0.6);
    look.showsKeyedSymbol = look.isActive && scene.keying.isEnabled;
    look.nameEnabled = hasSource;
    if (!hasSource)
        look.nameHelp = scene.name + QStringLiteral(" has no source yet — click the gear to set one");
    else
        look.nameHelp = QStringLiteral("Recall ") + scene.name +
                        (scene.keying.isEnabled ? QStringLiteral(" (keyed)") : QString());
    return look;
}

} // namespace kalmo
