#pragma once

#include "model/EnumText.h"

namespace kalmo {

// How a DSK bus shows the countdown: the clock in place of the bus picture, or a small
// readout over the bus's own input.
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
