#pragma once

#include "model/Coding.h"

#include <QString>
#include <optional>

namespace kalmo {

// One input of the strip as a show file holds it: its key (the input's identity when
// saved, as UUID text), its kind's text, its name, and what finds its source again.
// Texts are kept as written; the loader decides what each means.
struct SavedInput {
    QString key;
    QString kind;
    QString name;
    std::optional<QString> deviceUniqueID;
    std::optional<QString> ndiSourceName;
    std::optional<QString> omtAddress;
    std::optional<QString> mediaRelativePath;
    std::optional<QString> mediaAbsolutePath;
    std::optional<double> markIn;
    std::optional<double> markOut;

    bool operator==(const SavedInput&) const = default;
};

void to_json(Json& j, const SavedInput& s);
void from_json(const Json& j, SavedInput& s);

} // namespace kalmo
