/*
 * Combines requested volume, fader gain and two silencing flags into one playback volume, written
 * through the owner's setter. Volume and flag changes end in setVolume(), which stops both timers
 * before it writes so that neither overwrites the new value.
 */
#include "sources/LiveAudioVolume.h"

namespace kalmo {

LiveAudioVolume::LiveAudioVolume(Scheduler& scheduler, float initialRequestedVolume,
                                 Getter playbackVolume, Setter setPlaybackVolume)
    : playbackVolume_(std::move(playbackVolume)),
      setPlaybackVolume_(std::move(setPlaybackVolume)),
      lastRequestedVolume_(initialRequestedVolume),
      ramp_(scheduler),
      fade_(scheduler) {}

void LiveAudioVolume::setVolume(float volume) {
    fade_.stop();
    ramp_.stop();
    lastRequestedVolume_ = volume;
    setPlaybackVolume_(target());
}

void LiveAudioVolume::setFaderGain(float gain) {
    faderGain_ = gain;
    // With gain 0.5 and requested volume 0.8 the ramp heads for 0.4; while muted it heads for 0.
    ramp_.start(playbackVolume_(), target(), setPlaybackVolume_);
}

void LiveAudioVolume::fadeOut(double duration) {
    fade_.start(duration, playbackVolume_(), setPlaybackVolume_);
}

void LiveAudioVolume::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    setVolume(lastRequestedVolume_);
}

void LiveAudioVolume::setExcluded(bool excluded) {
    if (excluded == excluded_) return;
    excluded_ = excluded;
    setVolume(lastRequestedVolume_);
}

void LiveAudioVolume::stopTimers() {
    ramp_.stop();
    fade_.stop();
}

} // namespace kalmo
