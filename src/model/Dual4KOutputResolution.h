#pragma once

#include "model/EnumText.h"

namespace kalmo {

// What the network outputs and the recording send while the canvas is 2 x 4K.
enum class Dual4KOutputResolution { standard4K, full2x4K };

template <>
struct EnumInfo<Dual4KOutputResolution> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<Dual4KOutputResolution>, 2> entries{{
        {Dual4KOutputResolution::standard4K, "standard4K", "4K"},
        {Dual4KOutputResolution::full2x4K, "full2x4K", "2 x 4K"},
    }};
};

} // namespace kalmo
