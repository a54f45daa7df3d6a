#pragma once

#include "model/EnumText.h"

namespace kalmo {

// How an input's (cropped) picture is fitted into a frame.
enum class ThumbnailAspectMode { original, sixteenByNine, crop, fill, stretch };

template <>
struct EnumInfo<ThumbnailAspectMode> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<ThumbnailAspectMode>, 5> entries{{
        {ThumbnailAspectMode::original, "original", "Original"},
        {ThumbnailAspectMode::sixteenByNine, "sixteenByNine", "16:9"},
        {ThumbnailAspectMode::crop, "crop", "Crop"},
        {ThumbnailAspectMode::fill, "fill", "Fill"},
        {ThumbnailAspectMode::stretch, "stretch", "Stretch"},
    }};
};

// An input without a stored mode is fitted as crop everywhere.
constexpr ThumbnailAspectMode defaultAspectMode = ThumbnailAspectMode::crop;

struct FitRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FitRect&) const = default;
};

// Where a picture of size (w, h) lands inside a target of size (W, H), in target
// coordinates: fit (original, 16:9) leaves the rest empty, fill (crop, fill) overflows
// the target and is cut off by the caller, stretch covers it exactly. A picture or
// target without area gives an empty rectangle at the target's centre.
FitRect fittedRect(ThumbnailAspectMode mode, double w, double h, double W, double H);

} // namespace kalmo
