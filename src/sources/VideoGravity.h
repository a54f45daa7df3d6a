#pragma once

#include "model/EnumText.h"

namespace kalmo {

// How a player's picture fits the view that shows it: whole inside (bars), filling the
// view (cut off), or stretched to the view.
enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

template <>
struct EnumInfo<VideoGravity> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = false;
    static constexpr std::array<EnumEntry<VideoGravity>, 3> entries{{
        {VideoGravity::resizeAspect, "resizeAspect", ""},
        {VideoGravity::resizeAspectFill, "resizeAspectFill", ""},
        {VideoGravity::resize, "resize", ""},
    }};
};

} // namespace kalmo
