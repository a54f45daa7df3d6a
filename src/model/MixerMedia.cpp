/*
 * Answers media-file calls with fixed values or no action. Since asMedia gives null for every
 * input, callers that obtain their media input through it get no object to pass to the other
 * functions.
 */
#include "model/MixerMedia.h"

#include "model/InputSource.h"

namespace kalmo::mixermedia {

// Media-file inputs are not built yet: no input is one.
std::shared_ptr<MediaFileInput> asMedia(const std::shared_ptr<InputSource>&) { return nullptr; }
bool isPlaying(const MediaFileInput&) { return false; }
void cue(MediaFileInput&) {}
void play(MediaFileInput&) {}
void pause(MediaFileInput&) {}
void fadeOut(MediaFileInput&, double) {}
// A gain of 1 leaves the level unchanged.
float faderGain(const MediaFileInput&) { return 1.0f; }
void setFaderGain(MediaFileInput&, float) {}
void setPlayerVolume(MediaFileInput&, float) {}
void setOutputDevice(MediaFileInput&, const std::optional<AudioDeviceInfo>&) {}
bool hasFrame(const MediaFileInput&) { return true; }

} // namespace kalmo::mixermedia
