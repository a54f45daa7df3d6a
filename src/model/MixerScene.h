#pragma once

#include "model/ChromaKeyConfig.h"
#include "model/PictureInPictureConfig.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace kalmo {

// A saved look that the operator recalls.
struct MixerScene {
    QUuid id;
    QString name;
    std::optional<QUuid> inputID{};
    double fadeDuration = 0;
    ChromaKeyConfig keying{};
    // Absent: the scene holds no PIP layout.
    std::optional<std::vector<PictureInPictureConfig>> pictureInPictures{};
    // Absent: the scene holds no DSK layout; else the inputs of DSK 1 and DSK 2.
    std::optional<std::vector<std::optional<QUuid>>> dskInputIDs{};
    std::optional<QUuid> musicTrackID{};

    bool operator==(const MixerScene&) const = default;
};

void to_json(Json& j, const MixerScene& s);
void from_json(const Json& j, MixerScene& s);

} // namespace kalmo
