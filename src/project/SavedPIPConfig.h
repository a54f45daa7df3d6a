#pragma once

#include "model/ChromaKeyConfig.h"

#include <QString>
#include <optional>

namespace kalmo {

// One PIP slot as a show file holds it; the slot's own identity is not kept. A missing
// border flag is left absent here: the loader decides what it means.
struct SavedPIPConfig {
    std::optional<QString> inputKey;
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
    std::optional<bool> showBorder;

    bool operator==(const SavedPIPConfig&) const = default;
};

void to_json(Json& j, const SavedPIPConfig& s);
void from_json(const Json& j, SavedPIPConfig& s);

} // namespace kalmo
