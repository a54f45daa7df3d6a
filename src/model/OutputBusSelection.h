#pragma once

#include "model/EnumText.h"

namespace kalmo {

// The bus a numbered output shows while its content mode is program.
enum class OutputBusSelection { program, preview, dsk1, dsk2, wideLeft, wideRight, syncTest };

template <>
struct EnumInfo<OutputBusSelection> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<OutputBusSelection>, 7> entries{{
        {OutputBusSelection::program, "program", "Program"},
        {OutputBusSelection::preview, "preview", "Preview"},
        {OutputBusSelection::dsk1, "dsk1", "DSK 1"},
        {OutputBusSelection::dsk2, "dsk2", "DSK 2"},
        {OutputBusSelection::wideLeft, "wideLeft", "Left side (2 x 4K)"},
        {OutputBusSelection::wideRight, "wideRight", "Right side (2 x 4K)"},
        {OutputBusSelection::syncTest, "syncTest", "Sync Test"},
    }};
};

// True for the two halves that only mean something on the 2 x 4K canvas.
constexpr bool isWideHalf(OutputBusSelection s) {
    return s == OutputBusSelection::wideLeft || s == OutputBusSelection::wideRight;
}

} // namespace kalmo
