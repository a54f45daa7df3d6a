#pragma once

#include "model/Coding.h"

#include <QString>
#include <optional>

namespace kalmo {

// One track of the music playlist as a show file holds it: its key, its display name and
// where its file is (a copy in the media folder, or the source's own path).
struct SavedMusicTrack {
    QString key;
    QString name;
    std::optional<QString> mediaRelativePath;
    std::optional<QString> mediaAbsolutePath;

    bool operator==(const SavedMusicTrack&) const = default;
};

void to_json(Json& j, const SavedMusicTrack& s);
void from_json(const Json& j, SavedMusicTrack& s);

} // namespace kalmo
