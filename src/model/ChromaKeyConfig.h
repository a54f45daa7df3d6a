#pragma once

#include "model/Coding.h"

namespace kalmo {

// One chroma key; the default is a pure green key, switched off.
struct ChromaKeyConfig {
    bool isEnabled = false;
    double colorRed = 0.0;
    double colorGreen = 1.0;
    double colorBlue = 0.0;
    double tolerance = 0.28;
    double edgeSoftness = 0.12;
    double spillSuppression = 0.5;
    double lightWrap = 0.25;

    bool operator==(const ChromaKeyConfig&) const = default;
};

void to_json(Json& j, const ChromaKeyConfig& k);
void from_json(const Json& j, ChromaKeyConfig& k);

} // namespace kalmo
