#pragma once

#include "mixer/MixerState.h"

#include <QColor>
#include <QString>
#include <memory>
#include <optional>

namespace kalmo {

class MediaFileInput;

// The rules of the media transport bar, apart from its widgets.

// The media file the bar drives: the Preview input when it is a media file, else the
// Program input when it is one, else none. A stand-in for a lost file does not count.
std::shared_ptr<MediaFileInput> transportFollowedMedia(const InputList& inputs,
                                                       const OptionalId& previewInputID,
                                                       const OptionalId& programInputID);
std::shared_ptr<MediaFileInput> transportFollowedMedia(const MixerState& mixer);

// Whole seconds as minutes and seconds, "%02d:%02d"; minutes do not wrap at the hour
// (75 minutes read "75:00"). A negative time reads "00:00", a time that is not a finite
// number "--:--".
QString transportTimeText(double seconds);
// A minus sign and the time still to play, never below zero: "-01:05".
QString transportRemainingText(double duration, double currentTime);
// The end of the scrub range: the duration, at least one second.
double transportSliderEnd(double duration);
// Where the tick of a mark at `seconds` stands in a layer `width` wide: from the
// leading edge, at most width - 2 so a 2-wide tick stays inside.
double transportMarkPosition(double width, double seconds, double duration);

enum class TransportMark { in, out };

// "IN" or "OUT".
QString transportMarkText(TransportMark mark);
// The platform's standard green (in) or red (out).
QColor transportMarkColour(TransportMark mark);
// The chip's text colour: the mark's colour while the mark is set, else dimmed.
QColor transportChipColour(TransportMark mark, bool isSet);
// "Set Mark In here", or "Mark In: 00:12 — click to move here, right-click to clear".
QString transportChipHelp(TransportMark mark, std::optional<double> seconds);

} // namespace kalmo
