/*
 * Checks values from a show before they are used, and converts MIDI triggers between their saved
 * and working forms. A number out of range is not clamped to the nearest limit: it is refused with
 * an empty result or replaced by a fallback. The functions for whole records work on a copy and
 * judge each field alone, so one bad number does not discard the rest.
 */
#include "project/ProjectLimits.h"

#include <cmath>

namespace kalmo::projectlimits {

std::optional<qint64> numberFromText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    int start = 0;
    if (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) start = 1;
    if (start == text.size()) return std::nullopt;
    // Digits are checked here because toLongLong also accepts surrounding spaces. "+7" and "007"
    // both give 7, so different texts can mean the same number; " 7" and "1.5" give nothing.
    for (int i = start; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    // toLongLong takes a leading "+" or "-" and refuses a value beyond the range.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// Counting starts at 1 and includes count itself: with a count of 4, "4" passes while "0" and "5"
// do not. A count of 0 refuses every text.
std::optional<qint64> numberInRange(const QString& text, qint64 count) {
    const auto n = numberFromText(text);
    if (!n || *n < 1 || *n > count) return std::nullopt;
    return n;
}

std::optional<ProjectMIDITrigger> trigger(const SavedMIDITrigger& saved) {
    // Both ranges are checked before the casts to int below, so a huge saved value cannot wrap
    // into a valid one.
    if (saved.channel < 0 || saved.channel > maxMIDIChannel) return std::nullopt;
    if (saved.number < 0 || saved.number > maxMIDINumber) return std::nullopt;
    ProjectMIDITrigger t;
    // Any other text, a differently cased "NoteOn" included, becomes controlChange; savedTrigger
    // then writes "controlChange", and the original text is gone.
    if (saved.kind == QLatin1String("noteOn"))
        t.kind = ProjectMIDITrigger::Kind::noteOn;
    else if (saved.kind == QLatin1String("noteOff"))
        t.kind = ProjectMIDITrigger::Kind::noteOff;
    else
        t.kind = ProjectMIDITrigger::Kind::controlChange;
    t.channel = static_cast<int>(saved.channel);
    t.number = static_cast<int>(saved.number);
    return t;
}

SavedMIDITrigger savedTrigger(const ProjectMIDITrigger& trigger) {
    SavedMIDITrigger s;
    switch (trigger.kind) {
    case ProjectMIDITrigger::Kind::noteOn: s.kind = QStringLiteral("noteOn"); break;
    case ProjectMIDITrigger::Kind::noteOff: s.kind = QStringLiteral("noteOff"); break;
    case ProjectMIDITrigger::Kind::controlChange: s.kind = QStringLiteral("controlChange"); break;
    }
    s.channel = trigger.channel;
    s.number = trigger.number;
    return s;
}

// The fallback is returned unchecked, so the caller has to pass a usable one.
double duration(double seconds, double fallback) {
    return std::isfinite(seconds) && seconds >= 0.0 && seconds <= maxFadeDuration ? seconds : fallback;
}

std::optional<float> faderGain(double gain) {
    if (!std::isfinite(gain) || gain < 0.0 || gain > maxFaderGain) return std::nullopt;
    return static_cast<float>(gain);
}

// A missing mark and a refused one give the same empty result.
std::optional<double> mark(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0 || *seconds > maxMarkSeconds) return std::nullopt;
    return seconds;
}

// Both ends are allowed, so 0 and 1 pass, while 1.2 gives the fallback and not 1.
double fraction(double value, double fallback) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0 ? value : fallback;
}

ChromaKeyConfig keying(const ChromaKeyConfig& saved) {
    const ChromaKeyConfig d;
    // Starting from a copy carries over any field that is not checked below.
    ChromaKeyConfig k = saved;
    k.colorRed = fraction(saved.colorRed, d.colorRed);
    k.colorGreen = fraction(saved.colorGreen, d.colorGreen);
    k.colorBlue = fraction(saved.colorBlue, d.colorBlue);
    k.tolerance = fraction(saved.tolerance, d.tolerance);
    k.edgeSoftness = fraction(saved.edgeSoftness, d.edgeSoftness);
    k.spillSuppression = fraction(saved.spillSuppression, d.spillSuppression);
    k.lightWrap = fraction(saved.lightWrap, d.lightWrap);
    return k;
}

SavedPIPConfig pipGeometry(const SavedPIPConfig& saved, const PictureInPictureConfig& defaults) {
    SavedPIPConfig p = saved;
    p.centerX = fraction(saved.centerX, defaults.centerX);
    p.centerY = fraction(saved.centerY, defaults.centerY);
    p.width = fraction(saved.width, defaults.width);
    p.height = fraction(saved.height, defaults.height);
    p.cropLeft = fraction(saved.cropLeft, defaults.cropLeft);
    p.cropRight = fraction(saved.cropRight, defaults.cropRight);
    p.cropTop = fraction(saved.cropTop, defaults.cropTop);
    p.cropBottom = fraction(saved.cropBottom, defaults.cropBottom);
    p.keying = keying(saved.keying);
    return p;
}

} // namespace kalmo::projectlimits
