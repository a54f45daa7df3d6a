#include "ui/views/DisplayNumber.h"

#include <QByteArray>
#include <algorithm>
#include <map>

namespace kalmo {

namespace {
std::uint32_t fnv1a(const QByteArray& bytes) {
    std::uint32_t h = 2166136261u;
    for (char c : bytes) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

QByteArray keyOf(const QString& name, const QString& model, const QString& serial) {
    // Unit separators keep ("ab", "c") apart from ("a", "bc").
    return name.toUtf8() + '\x1f' + model.toUtf8() + '\x1f' + serial.toUtf8();
}
} // namespace

std::uint32_t displayNumber(const QString& name, const QString& model, const QString& serial) {
    const std::uint32_t h = fnv1a(keyOf(name, model, serial));
    return h ? h : 1u;
}

std::vector<std::uint32_t> displayNumbers(const std::vector<DisplayInfo>& displays) {
    std::vector<std::uint32_t> numbers;
    std::map<QByteArray, int> seen;
    for (const DisplayInfo& d : displays) {
        const QByteArray key = keyOf(d.name, d.model, d.serial);
        const int twin = seen[key]++;
        std::uint32_t n = twin == 0 ? displayNumber(d.name, d.model, d.serial)
                                    : fnv1a(key + '\x1e' + QByteArray::number(twin));
        // A hash that meets a number already given moves on to the next free one.
        while (n == 0 || std::find(numbers.begin(), numbers.end(), n) != numbers.end()) ++n;
        numbers.push_back(n);
    }
    return numbers;
}

} // namespace kalmo
