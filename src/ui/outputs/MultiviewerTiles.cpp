/*
 * Reads and edits a multiviewer's tile list by row index. Row access is checked against the list's
 * real length before the index is cast to an unsigned type. The moves ask the same predicates that
 * tell whether a move is possible, so a refused move leaves the layout untouched.
 */
#include "ui/outputs/MultiviewerTiles.h"

#include <utility>

namespace kalmo {

namespace {
// Compared as signed values, so -1 is refused instead of wrapping to a huge index.
bool inRange(const MultiviewerConfig& config, std::int64_t index) {
    return index >= 0 && index < static_cast<std::int64_t>(config.tileInputIDs.size());
}
} // namespace

MultiviewerConfig withTileCount(const MultiviewerConfig& config, std::int64_t count) {
    MultiviewerConfig out = config;
    out.setTileCount(count);
    return out;
}

std::optional<QUuid> tileInput(const MultiviewerConfig& config, std::int64_t index) {
    if (!inRange(config, index)) return std::nullopt;
    return config.tileInputIDs[static_cast<std::size_t>(index)];
}

bool setTileInput(MultiviewerConfig& config, std::int64_t index, const std::optional<QUuid>& inputID) {
    if (!inRange(config, index)) return false;
    config.tileInputIDs[static_cast<std::size_t>(index)] = inputID;
    return true;
}

bool canMoveTileUp(const MultiviewerConfig& config, std::int64_t index) {
    return index >= 1 && inRange(config, index);
}

// With four tiles, row 2 can move down and row 3 cannot. The first check also keeps index + 1 from
// overflowing.
bool canMoveTileDown(const MultiviewerConfig& config, std::int64_t index) {
    return inRange(config, index) && inRange(config, index + 1);
}

bool moveTileUp(MultiviewerConfig& config, std::int64_t index) {
    if (!canMoveTileUp(config, index)) return false;
    auto& tiles = config.tileInputIDs;
    std::swap(tiles[static_cast<std::size_t>(index)], tiles[static_cast<std::size_t>(index - 1)]);
    return true;
}

bool moveTileDown(MultiviewerConfig& config, std::int64_t index) {
    if (!canMoveTileDown(config, index)) return false;
    auto& tiles = config.tileInputIDs;
    std::swap(tiles[static_cast<std::size_t>(index)], tiles[static_cast<std::size_t>(index + 1)]);
    return true;
}

} // namespace kalmo
