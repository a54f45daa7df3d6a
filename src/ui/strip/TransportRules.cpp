/*
 * Holds the decisions and texts of the transport bar as functions without state, so the widgets
 * only display results. The media lookup goes from a bus's input id to the matching entry in the
 * input list and then to a media file. The slider range and the tick positions share
 * transportSliderEnd(), which keeps ticks and slider on one scale.
 */
#include "ui/strip/TransportRules.h"

#include "sources/MediaFileInput.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
// Null when the bus is empty, when its id is not in the list, or when the input is of another
// kind. Null entries in the list are skipped.
std::shared_ptr<MediaFileInput> mediaOf(const InputList& inputs, const OptionalId& id) {
    if (!id) return nullptr;
    const auto it = std::find_if(inputs.begin(), inputs.end(),
                                 [&](const InputRef& in) { return in && in->id() == *id; });
    if (it == inputs.end()) return nullptr;
    return std::dynamic_pointer_cast<MediaFileInput>((*it)->base());
}
} // namespace

std::shared_ptr<MediaFileInput> transportFollowedMedia(const InputList& inputs,
                                                       const OptionalId& previewInputID,
                                                       const OptionalId& programInputID) {
    // Preview wins even when Program holds a media file too; a Preview input of another kind falls
    // through to Program.
    if (auto media = mediaOf(inputs, previewInputID)) return media;
    return mediaOf(inputs, programInputID);
}

std::shared_ptr<MediaFileInput> transportFollowedMedia(const MixerState& mixer) {
    return transportFollowedMedia(mixer.inputs(), mixer.previewInputID(), mixer.programInputID());
}

QString transportTimeText(double seconds) {
    // This test comes first because NaN would pass through the clamp and has no defined integer
    // value.
    if (!std::isfinite(seconds)) return QStringLiteral("--:--");
    // Far beyond any file; keeps the conversion to an integer defined.
    const double bounded = std::clamp(seconds, 0.0, 1.0e12);
    // The fraction is cut off, not rounded: 65.9 seconds read "01:05".
    const auto whole = static_cast<long long>(bounded);
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

QString transportRemainingText(double duration, double currentTime) {
    // At 24.5 of 90 seconds, 65.5 are left and the text is "-01:05". A position past the end reads
    // "-00:00".
    return QStringLiteral("-") + transportTimeText(std::max(duration - currentTime, 0.0));
}

// A duration of zero thus still gives a usable slider range and a divisor that is not zero in
// transportMarkPosition().
double transportSliderEnd(double duration) { return std::max(duration, 1.0); }

double transportMarkPosition(double width, double seconds, double duration) {
    const double end = transportSliderEnd(duration);
    // In a width of 200 and a duration of 60, a mark at 30 stands at 100, while one at 60 would
    // stand at 200 and is held at 198. A negative time stands at 0.
    return std::min(width - 2, std::max(0.0, width * seconds / end));
}

QString transportMarkText(TransportMark mark) {
    return mark == TransportMark::in ? QStringLiteral("IN") : QStringLiteral("OUT");
}

QColor transportMarkColour(TransportMark mark) {
    return mark == TransportMark::in ? SystemColors::green() : SystemColors::red();
}

QColor transportChipColour(TransportMark mark, bool isSet) {
    if (isSet) return transportMarkColour(mark);
    QColor dim = ConsolePalette::secondaryText();
    dim.setAlphaF(0.6f);
    return dim;
}

QString transportChipHelp(TransportMark mark, std::optional<double> seconds) {
    const QString name = mark == TransportMark::in ? QStringLiteral("Mark In") : QStringLiteral("Mark Out");
    if (!seconds) return QStringLiteral("Set ") + name + QStringLiteral(" here");
    return name + QStringLiteral(": ") + transportTimeText(*seconds) +
           QStringLiteral(" — click to move here, right-click to clear");
}

} // namespace kalmo
