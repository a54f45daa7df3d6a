#pragma once

#include "model/EnumText.h"

namespace kalmo {

// How the music playlist plays: every track in order and round again, or one chosen
// track at a time. The raw texts are the stored form.
enum class MusicPlaybackMode { playlist, single };

template <>
struct EnumInfo<MusicPlaybackMode> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = true;
    static constexpr std::array<EnumEntry<MusicPlaybackMode>, 2> entries{{
        {MusicPlaybackMode::playlist, "playlist", "Playlist"},
        {MusicPlaybackMode::single, "single", "Single"},
    }};
};

} // namespace kalmo
