/*
 * Resizes a multiviewer grid and converts it to and from JSON, holding both the tile count and the
 * list within the same limit of 64. Decoding works on a local copy, so a throwing read leaves the
 * target unchanged.
 */
#include "model/MultiviewerConfig.h"

#include <algorithm>

namespace kalmo {

namespace {
constexpr std::int64_t maxTiles = MultiviewerConfig::maxTileCount;
} // namespace

void MultiviewerConfig::setTileCount(std::int64_t count) {
    // Must come before the cast below, where a negative count would become an enormous unsigned
    // size.
    count = std::clamp<std::int64_t>(count, 0, maxTiles);
    tileCount = count;
    tileInputIDs.resize(static_cast<std::size_t>(count));
}

void to_json(Json& j, const MultiviewerConfig& m) {
    j = Json::object();
    j["tileCount"] = m.tileCount;
    Json tiles = Json::array();
    for (const auto& t : m.tileInputIDs)
        tiles.push_back(t ? Json(coding::uuidString(*t)) : Json(nullptr));
    j["tileInputIDs"] = tiles;
}

void from_json(const Json& j, MultiviewerConfig& m) {
    using namespace coding;
    MultiviewerConfig out;
    // A stored count is bounded as the setter bounds it: the grid's arithmetic takes it
    // as it is.
    out.tileCount = std::clamp<std::int64_t>(requireInt64(j, "tileCount"), 0, maxTiles);
    const Json& tiles = require(j, "tileInputIDs");
    if (!tiles.is_array()) throw DecodeError("\"tileInputIDs\": expected a list");
    // An overlong list is refused outright, whereas an excessive count is merely clamped: 100
    // becomes 64.
    if (tiles.size() > static_cast<std::size_t>(maxTiles))
        throw DecodeError("\"tileInputIDs\": too many tiles");
    // A default config already holds four empty tiles; without clearing, the stored tiles would be
    // appended after them.
    out.tileInputIDs.clear();
    for (const Json& t : tiles)
        out.tileInputIDs.push_back(t.is_null() ? std::nullopt
                                               : std::optional<QUuid>(asUuid(t, "tileInputIDs")));
    m = out;
}

} // namespace kalmo
