#pragma once

#include "model/EnumText.h"

namespace kalmo {

enum class InputKind { ndi, omt, captureDevice, mediaFile, stillImage, audioDevice, missing };

template <>
struct EnumInfo<InputKind> {
    static constexpr bool listed = false;
    static constexpr bool hasLabel = false;
    static constexpr std::array<EnumEntry<InputKind>, 7> entries{{
        {InputKind::ndi, "ndi", ""},
        {InputKind::omt, "omt", ""},
        {InputKind::captureDevice, "captureDevice", ""},
        {InputKind::mediaFile, "mediaFile", ""},
        {InputKind::stillImage, "stillImage", ""},
        {InputKind::audioDevice, "audioDevice", ""},
        {InputKind::missing, "missing", ""},
    }};
};

// The symbol an input tile shows for the kind; the two network kinds share one.
QString symbolName(InputKind kind);

} // namespace kalmo
