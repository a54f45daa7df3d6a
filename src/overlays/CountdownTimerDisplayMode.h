#pragma once

#include "model/EnumText.h"

namespace kalmo {

// How the DSK buses show the countdown: filling the bus picture, or as a small readout
// over the bus's own input.
enum class CountdownTimerDisplayMode { fullScreen, pip };

template <>
struct EnumInfo<CountdownTimerDisplayMode> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<CountdownTimerDisplayMode>, 2> entries{{
        {CountdownTimerDisplayMode::fullScreen, "fullScreen", "Full Screen"},
        {CountdownTimerDisplayMode::pip, "pip", "PIP"},
    }};
};

} // namespace kalmo
