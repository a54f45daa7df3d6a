#pragma once

#include "model/Coding.h"

#include <QUuid>
#include <optional>
#include <vector>

namespace kalmo {

// The multiviewer grid of one numbered output: one entry per tile, absent = empty tile.
struct MultiviewerConfig {
    // No grid offers more than 16 tiles; the bound keeps a bad count, set or decoded,
    // from allocating without limit or overflowing the grid's arithmetic.
    static constexpr std::int64_t maxTileCount = 64;

    std::int64_t tileCount = 4;
    std::vector<std::optional<QUuid>> tileInputIDs = std::vector<std::optional<QUuid>>(4);

    // Changes the tile count, adding empty tiles at the end or removing tiles from the
    // end; the tiles that stay keep their inputs. The count is clamped to 0...maxTileCount.
    void setTileCount(std::int64_t count);

    bool operator==(const MultiviewerConfig&) const = default;
};

void to_json(Json& j, const MultiviewerConfig& m);
void from_json(const Json& j, MultiviewerConfig& m);

} // namespace kalmo
