#pragma once

#include "core/AudioDeviceInfo.h"

#include <memory>
#include <optional>

namespace kalmo {

class InputSource;
class MediaFileInput;

// What the mixer state does to a media-file input, in one place: the takes, the PIP
// slots and the mute handling share these steps.
namespace mixermedia {

std::shared_ptr<MediaFileInput> asMedia(const std::shared_ptr<InputSource>& source);
bool isPlaying(const MediaFileInput& media);
// Seeks the player to the mark-in, or to the start without one.
void cue(MediaFileInput& media);
// The player's time now in seconds, and an exact seek back to such a time.
double position(const MediaFileInput& media);
void seek(MediaFileInput& media, double seconds);
void play(MediaFileInput& media);
// Starts the player at volume 0: seen, not heard.
void playSilently(MediaFileInput& media);
void pause(MediaFileInput& media);
void fadeOut(MediaFileInput& media, double duration);
bool isFadingOut(const MediaFileInput& media);
// Stops a running fade-out where it stands; the file plays on.
void stopFadeOut(MediaFileInput& media);
float faderGain(const MediaFileInput& media);
void setFaderGain(MediaFileInput& media, float gain);
void setPlayerVolume(MediaFileInput& media, float volume);
float playerVolume(const MediaFileInput& media);
// Absent: the system default output device.
void setOutputDevice(MediaFileInput& media, const std::optional<AudioDeviceInfo>& device);
// The player has a new picture for its current time.
bool hasFrame(const MediaFileInput& media);

} // namespace mixermedia
} // namespace kalmo
