#pragma once

#include "model/ChromaKeyConfig.h"
#include "project/SavedPIPConfig.h"

#include <QString>
#include <optional>
#include <vector>

namespace kalmo {

// One scene as a show file holds it. `id` keeps the scene's identity across a save and
// a load; the other keys name inputs and a music track of the same file.
struct SavedScene {
    QString id;
    QString name;
    std::optional<QString> inputKey;
    double fadeDuration = 0;
    ChromaKeyConfig keying{};
    std::optional<std::vector<SavedPIPConfig>> pictureInPictures;
    std::optional<std::vector<std::optional<QString>>> dskInputKeys;
    std::optional<QString> musicTrackKey;

    bool operator==(const SavedScene&) const = default;
};

void to_json(Json& j, const SavedScene& s);
void from_json(const Json& j, SavedScene& s);

} // namespace kalmo
