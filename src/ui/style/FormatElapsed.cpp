#include "ui/style/FormatElapsed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kalmo {

QString formatElapsed(double seconds) {
    // Beyond a hundred thousand hours nothing is worth telling apart; the bound keeps the
    // conversion to an integer defined for infinity.
    constexpr double longest = 1e5 * 3600;
    const double t = std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, longest);
    const auto s = static_cast<std::int64_t>(std::trunc(t));
    const auto minutes = (s % 3600) / 60;
    const auto secs = s % 60;
    if (s < 3600) return QString::asprintf("%02d:%02d", int(minutes), int(secs));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(s / 3600), int(minutes), int(secs));
}

} // namespace kalmo
