#pragma once

#include "model/MixerScene.h"

#include <QColor>
#include <QString>
#include <optional>

namespace kalmo {

// How one chip of the scenes bar looks and behaves, from its scene and the scene
// recalled last.
struct SceneChipLook {
    bool isActive = false;
    QColor background;
    QColor nameColour;
    QColor gearColour;
    // The keyed symbol before the name.
    bool showsKeyedSymbol = false;
    // The name recalls the scene on a click.
    bool nameEnabled = false;
    QString nameHelp;

    bool operator==(const SceneChipLook&) const = default;
};

SceneChipLook sceneChipLook(const MixerScene& scene, const std::optional<QUuid>& activeSceneID);

} // namespace kalmo
