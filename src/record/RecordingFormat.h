#pragma once

#include "model/EnumText.h"

#include <QString>

namespace kalmo {

// The movie format recordings are written in: five ProRes qualities, H.264 or H.265.
enum class RecordingFormat { proResProxy, proResLT, proRes422, proResHQ, proRes4444, h264, h265 };

template <>
struct EnumInfo<RecordingFormat> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<RecordingFormat>, 7> entries{{
        {RecordingFormat::proResProxy, "proResProxy", "ProRes 422 Proxy"},
        {RecordingFormat::proResLT, "proResLT", "ProRes 422 LT"},
        {RecordingFormat::proRes422, "proRes422", "ProRes 422"},
        {RecordingFormat::proResHQ, "proResHQ", "ProRes 422 HQ"},
        {RecordingFormat::proRes4444, "proRes4444", "ProRes 4444"},
        {RecordingFormat::h264, "h264", "H.264 (MP4)"},
        {RecordingFormat::h265, "h265", "H.265 (MP4)"},
    }};
};

// H.264 and H.265 go into MPEG-4 files with AAC sound; the ProRes formats into
// QuickTime movies with uncompressed float sound.
bool writesMPEG4(RecordingFormat format);
// "mp4" for the MPEG-4 formats, "mov" for the others.
QString recordingFileExtension(RecordingFormat format);
// Whether the format takes the bit-rate hint (H.264 and H.265 only).
bool usesBitRateHint(RecordingFormat format);

} // namespace kalmo
