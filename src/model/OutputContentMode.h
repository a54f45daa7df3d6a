/*
 * Defines whether an output shows a single bus or the multiviewer grid, with the text entries for
 * each choice.
 */
#pragma once

#include "model/EnumText.h"

namespace kalmo {

// OutputBusSelection picks the bus shown under program.
enum class OutputContentMode { program, multiviewer };

template <>
struct EnumInfo<OutputContentMode> {
    static constexpr bool listed = false;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<OutputContentMode>, 2> entries{{
        {OutputContentMode::program, "program", "Program"},
        {OutputContentMode::multiviewer, "multiviewer", "Multiviewer"},
    }};
};

} // namespace kalmo
