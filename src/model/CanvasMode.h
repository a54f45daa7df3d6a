/*
 * Ties each canvas mode to its raw text and label; the raw text is the stored form, so changing
 * one makes saved values undecodable.
 */
#pragma once

#include "model/EnumText.h"

namespace kalmo {

enum class CanvasMode { hd, uhd, dual4k };

template <>
struct EnumInfo<CanvasMode> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<CanvasMode>, 3> entries{{
        {CanvasMode::hd, "hd", "HD"},
        {CanvasMode::uhd, "uhd", "4K"},
        {CanvasMode::dual4k, "dual4k", "2 x 4K"},
    }};
};

} // namespace kalmo
