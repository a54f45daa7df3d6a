#pragma once

#include "model/ChromaKeyConfig.h"
#include "model/PictureInPictureConfig.h"
#include "project/ProjectMIDIBindings.h"
#include "project/SavedMIDITrigger.h"
#include "project/SavedPIPConfig.h"

#include <QString>
#include <cstddef>
#include <optional>

// The bounds a show file's values must keep before the show takes them. The file comes
// from outside: a value beyond its bound falls back to its default (or its entry is
// skipped), so one bad value never costs the rest of the show.
namespace kalmo::projectlimits {

constexpr qint64 outputCount = 5;
constexpr qint64 pipSlotCount = 5;
// Records of one kind a file may bring into the show; later ones are dropped.
constexpr qint64 maxInputs = 1024;
constexpr qint64 maxScenes = 1024;
constexpr qint64 maxMusicTracks = 1024;
// A PIP Mix position is a strip position, so it cannot be beyond the most inputs.
constexpr qint64 maxPIPMixPosition = maxInputs;
// A show file larger than this is not read.
constexpr qint64 maxDocumentBytes = qint64(64) * 1024 * 1024;
// How deep a show file's values may nest (a show file needs 6 levels) and how many values
// it may hold in all (a show at every other limit has a few hundred thousand); a file
// beyond either is not a show file.
constexpr int maxNesting = 64;
constexpr std::size_t maxValues = 1'000'000;
// The memory the still pictures of one recall may take once decoded; a show that needs
// more is not recalled.
constexpr qint64 maxStillPictureBytes = qint64(2) * 1024 * 1024 * 1024;
constexpr double maxFadeDuration = 600.0;
// The top of a channel fader's travel (+12 dB) with a little room.
constexpr double maxFaderGain = 4.0;
// Marks beyond a thousand hours are not a real file's.
constexpr double maxMarkSeconds = 1000.0 * 3600.0;
constexpr int maxMIDIChannel = 15;
constexpr int maxMIDINumber = 127;

// A member name that is a number: decimal digits with at most one leading "+" or "-",
// within the 64-bit range; anything else is absent.
std::optional<qint64> numberFromText(const QString& text);
// The same, kept only within 1...count.
std::optional<qint64> numberInRange(const QString& text, qint64 count);

// A trigger with a channel and a number MIDI can carry; kind "noteOn", "noteOff", and any
// other text control change. Absent when the channel or the number is out of range.
std::optional<ProjectMIDITrigger> trigger(const SavedMIDITrigger& saved);
SavedMIDITrigger savedTrigger(const ProjectMIDITrigger& trigger);

// A duration in seconds within 0...maxFadeDuration, else `fallback`.
double duration(double seconds, double fallback);
// A fader gain within 0...maxFaderGain, else absent (unity).
std::optional<float> faderGain(double gain);
// A mark within 0...maxMarkSeconds, else absent (no mark).
std::optional<double> mark(std::optional<double> seconds);
// A fraction within 0...1, else `fallback`.
double fraction(double value, double fallback);
// Each field of a chroma key within 0...1, else that field's default.
ChromaKeyConfig keying(const ChromaKeyConfig& saved);
// The geometry and the key of a saved slot within their bounds; a bad value takes the
// value of `defaults` (the default slot at the same place).
SavedPIPConfig pipGeometry(const SavedPIPConfig& saved, const PictureInPictureConfig& defaults);

} // namespace kalmo::projectlimits
