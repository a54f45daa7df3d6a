#pragma once

#include "model/Coding.h"

namespace kalmo {

// An input's crop: fractions of the frame removed at each edge.
struct InputCrop {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;

    // Any side other than 0 counts as adjusted.
    bool isAdjusted() const { return left != 0 || right != 0 || top != 0 || bottom != 0; }
    bool operator==(const InputCrop&) const = default;
};

void to_json(Json& j, const InputCrop& c);
void from_json(const Json& j, InputCrop& c);

} // namespace kalmo
