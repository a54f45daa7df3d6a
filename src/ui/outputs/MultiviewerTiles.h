#pragma once

#include "model/MultiviewerConfig.h"

#include <QUuid>
#include <array>
#include <cstdint>
#include <optional>

namespace kalmo {

// The tile counts the multiviewer editor offers, in order.
inline constexpr std::array<std::int64_t, 4> multiviewerTileCounts{4, 8, 12, 16};

// Edits of a multiviewer layout. The tile list is what counts: a stored layout whose
// count and list length differ shows one row per stored entry, and a new count resizes
// from the list's real length. Each edit returns false and leaves the layout as it was
// when the row it names does not exist.

// Sets the count to `count`, adding empty tiles at the end or dropping the last ones.
MultiviewerConfig withTileCount(const MultiviewerConfig& config, std::int64_t count);
// The input of tile `index`, none for an empty tile or a row that does not exist.
std::optional<QUuid> tileInput(const MultiviewerConfig& config, std::int64_t index);
bool setTileInput(MultiviewerConfig& config, std::int64_t index, const std::optional<QUuid>& inputID);
// Swaps the tile with the one before it (up) or after it (down).
bool moveTileUp(MultiviewerConfig& config, std::int64_t index);
bool moveTileDown(MultiviewerConfig& config, std::int64_t index);
// Whether the row's up and down buttons can act.
bool canMoveTileUp(const MultiviewerConfig& config, std::int64_t index);
bool canMoveTileDown(const MultiviewerConfig& config, std::int64_t index);

} // namespace kalmo
