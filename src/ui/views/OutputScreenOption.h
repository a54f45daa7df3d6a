#pragma once

#include <QHashFunctions>
#include <QRect>
#include <QString>
#include <cstdint>

namespace kalmo {

// A display an output can be shown on: its stable number, its name and where it lay
// when the list was made. A display whose name or frame changed is another option
// with the same number.
struct OutputScreenOption {
    std::uint32_t id = 0;
    QString name;
    QRect frame;

    bool operator==(const OutputScreenOption&) const = default;
};

size_t qHash(const OutputScreenOption& option, size_t seed = 0);

} // namespace kalmo
