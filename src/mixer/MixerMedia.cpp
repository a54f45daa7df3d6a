/*
 * Forwards the mixer's playback, fade and volume steps to a media-file input, one call each. The
 * few choices made here are the cast from a general source, the start point of a cue and the text
 * that names an absent output device.
 */
#include "mixer/MixerMedia.h"

#include "sources/MediaFileInput.h"

namespace kalmo::mixermedia {

// Null when the source is null or not a media file; otherwise the result shares ownership with
// `source`.
std::shared_ptr<MediaFileInput> asMedia(const std::shared_ptr<InputSource>& source) {
    return std::dynamic_pointer_cast<MediaFileInput>(source);
}

bool isPlaying(const MediaFileInput& media) { return media.isPlaying(); }

// With a mark-in of 12.5 this seeks to 12.5, without one to 0.0.
void cue(MediaFileInput& media) { media.seek(media.markIn().value_or(0.0)); }

double position(const MediaFileInput& media) { return media.playerCurrentTime().seconds(); }

void seek(MediaFileInput& media, double seconds) { media.seek(seconds); }

void play(MediaFileInput& media) { media.play(); }

void playSilently(MediaFileInput& media) { media.playSilently(); }

void pause(MediaFileInput& media) { media.pause(); }

void fadeOut(MediaFileInput& media, double duration) { media.fadeOut(duration); }

bool isFadingOut(const MediaFileInput& media) { return media.isFading(); }

void stopFadeOut(MediaFileInput& media) { media.stopFadeTimer(); }

float faderGain(const MediaFileInput& media) { return media.faderGain(); }

void setFaderGain(MediaFileInput& media, float gain) { media.setFaderGain(gain); }

void setPlayerVolume(MediaFileInput& media, float volume) { media.setPlayerVolume(volume); }

float playerVolume(const MediaFileInput& media) { return media.playerVolume(); }

// The player takes a uid, so an absent device becomes an empty one.
void setOutputDevice(MediaFileInput& media, const std::optional<AudioDeviceInfo>& device) {
    media.setAudioOutputDevice(device ? device->uid : QString());
}

bool hasFrame(const MediaFileInput& media) { return media.hasNewFrameAtCurrentTime(); }

} // namespace kalmo::mixermedia
