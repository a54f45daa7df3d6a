#pragma once

#include "model/ChromaKeyConfig.h"

#include <QUuid>
#include <optional>
#include <vector>

namespace kalmo {

// One picture-in-picture slot. Positions and sizes are fractions of the canvas,
// vertical ones from the top; crops are fractions of the source picture.
struct PictureInPictureConfig {
    QUuid id;
    std::optional<QUuid> inputID;
    bool isEnabled = false;
    double centerX = 0;
    double centerY = 0;
    double width = 0;
    double height = 0;
    double cropLeft = 0;
    double cropRight = 0;
    double cropTop = 0;
    double cropBottom = 0;
    ChromaKeyConfig keying{};
    bool showBorder = false;

    bool operator==(const PictureInPictureConfig&) const = default;
};

// The five slots a show starts with, each with a new random id.
std::vector<PictureInPictureConfig> defaultPictureInPictures();

void to_json(Json& j, const PictureInPictureConfig& p);
void from_json(const Json& j, PictureInPictureConfig& p);

} // namespace kalmo
