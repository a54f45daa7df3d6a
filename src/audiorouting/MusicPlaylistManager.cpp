/*
 * Plays a list of tracks through one player at a time and hands out the same audio, scaled, for
 * Program. Starting or choosing a track goes through loadTrack, which replaces the player and
 * connects its signals, and then playLoaded. The end of a track and a failed file come back
 * through those signals and lead to playNext or a stop. Mute, volume and the fade factor meet in
 * applyGain, which sets the player and stores their product atomically for the threads that read
 * audio. Most setters store first and emit only on a real change, while setTracks always emits.
 */
#include "audiorouting/MusicPlaylistManager.h"

#include "audio/ScaledPCMBuffer.h"
#include "core/Log.h"
#include "mixer/MixerState.h"
#include "sources/MediaFileAudioTap.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaPlayer.h"

#include <algorithm>
#include <cmath>

namespace kalmo {

MusicPlaylistManager::MusicPlaylistManager(Scheduler& scheduler, PlayerFactory makePlayer, QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      makePlayer_(std::move(makePlayer)),
      audioTap_(std::make_shared<MediaFileAudioTap>()),
      fade_(scheduler) {
    applyGain();
    // The position is polled, and an unchanged value emits nothing, so a player at rest causes no
    // signals. The guarded pointer turns a tick that outlives the manager into a no-op.
    QPointer<MusicPlaylistManager> self(this);
    timeObserver_ = scheduler_.every(timeTickInterval, [self] {
        if (self && self->player_) self->setCurrentTime(self->player_->currentTime().seconds());
    });
}

// The fade's callbacks hold a bare `this`, so the fade is stopped before any member goes. The
// player is destroyed after members declared later, such as fade_, so it is disconnected here and
// cannot call back into a half-destroyed object.
MusicPlaylistManager::~MusicPlaylistManager() {
    timeObserver_.cancel();
    fade_.stop();
    disconnect(programSubscription_);
    if (player_) disconnect(player_.get(), nullptr, this, nullptr);
}

// ---- published ----------------------------------------------------------------------

void MusicPlaylistManager::setTracks(const MusicTrackList& tracks) {
    tracks_ = tracks;
    emit tracksChanged(tracks_);
}

void MusicPlaylistManager::moveTrack(int from, int to) {
    const int n = static_cast<int>(tracks_.size());
    // `to` names a gap in the list before the move, so it may equal n. The gaps on either side of
    // the track, from and from + 1, would leave it where it is.
    if (from < 0 || from >= n || to < 0 || to > n || to == from || to == from + 1) return;
    MusicTrackList list = tracks_;
    const MusicTrack moved = list[static_cast<std::size_t>(from)];
    list.erase(list.begin() + from);
    // Removing the track shifts the later gaps down by one: moving A from 0 to 3 in A B C D leaves
    // B C D, and inserting at 2 gives B C A D.
    list.insert(list.begin() + (to > from ? to - 1 : to), moved);
    setTracks(list);
}

void MusicPlaylistManager::setMode(MusicPlaybackMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    emit modeChanged(mode);
}

void MusicPlaylistManager::setSelectedTrackID(const std::optional<QUuid>& id) {
    if (id == selectedTrackID_) return;
    selectedTrackID_ = id;
    emit selectedTrackIDChanged(id);
}

void MusicPlaylistManager::setCurrentTrackID(const std::optional<QUuid>& id) {
    if (id == currentTrackID_) return;
    currentTrackID_ = id;
    emit currentTrackIDChanged(id);
}

void MusicPlaylistManager::setIsPlaying(bool playing) {
    if (playing == isPlaying_) return;
    isPlaying_ = playing;
    emit isPlayingChanged(playing);
}

void MusicPlaylistManager::setCurrentTime(double seconds) {
    if (seconds == currentTime_) return;
    currentTime_ = seconds;
    emit currentTimeChanged(seconds);
}

void MusicPlaylistManager::setDuration(double seconds) {
    if (seconds == duration_) return;
    duration_ = seconds;
    emit durationChanged(seconds);
}

void MusicPlaylistManager::setMuted(bool muted) {
    if (muted == isMuted_) return;
    isMuted_ = muted;
    applyGain();
    emit isMutedChanged(muted);
}

void MusicPlaylistManager::setVolume(float volume) {
    // A NaN would pass through the clamp and count as a change on every call, since it equals
    // nothing. An infinite volume is ignored too, not clamped to 1.
    if (!std::isfinite(volume)) return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (volume == volume_) return;
    volume_ = volume;
    applyGain();
    emit volumeChanged(volume);
}

void MusicPlaylistManager::setUnplayable(const QUuid& trackID, bool unplayable) {
    // insert and erase tell whether the set changed, so marking a track twice emits once.
    const bool changed = unplayable ? unplayable_.insert(trackID).second : unplayable_.erase(trackID) > 0;
    if (changed) emit unplayableTrackIDsChanged();
}

void MusicPlaylistManager::setDuckGain(float gain) {
    duckGain_ = gain;
    applyGain();
}

// Must run after a change to mute, volume or fade factor, and for each new player. Volume 0.8 with
// the fade at 0.5 gives 0.4; mute gives 0 whatever the fade. The stored value is updated even with
// no player loaded.
void MusicPlaylistManager::applyGain() {
    const float gain = (isMuted_ ? 0.0f : volume_) * duckGain_;
    effectiveGain_.store(gain);
    if (player_) player_->setVolume(gain);
}

// Stopping the fade leaves the factor at its last step, so it is put back to 1; otherwise the
// music would go on at the faded level.
void MusicPlaylistManager::cancelFade() {
    fade_.stop();
    if (duckGain_ != 1.0f) setDuckGain(1.0f);
}

// ---- playback -----------------------------------------------------------------------

const MusicTrack* MusicPlaylistManager::track(const QUuid& trackID) const {
    const auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const MusicTrack& t) { return t.id == trackID; });
    return it == tracks_.end() ? nullptr : &*it;
}

void MusicPlaylistManager::start() {
    if (mode_ == MusicPlaybackMode::single) {
        if (selectedTrackID_) playTrack(*selectedTrackID_);
        return;
    }
    if (tracks_.empty()) return;
    // Comes before the early return below, so Start during a fade brings the playing track back to
    // full level without restarting it.
    cancelFade();
    if (isPlaying_ && currentTrackID_) return;
    // The playlist is meant to play from here on: a track that cannot be played is passed
    // over for the one after it, the current one included.
    setIsPlaying(true);
    // The current track has failed before and counts as the first failure of the run: with three
    // tracks, two more may fail before the playlist stops. An id no longer in the list is not
    // handled here, because playNext could not find its place.
    if (currentTrackID_ && isUnplayable(*currentTrackID_) && track(*currentTrackID_)) {
        failuresInARow_ = 1;
        playNext();
        return;
    }
    const QUuid target = currentTrackID_ ? *currentTrackID_ : tracks_.front().id;
    // The current track is loaded without a restart, so after a pause it goes on from where it
    // was. With no current track the first one is loaded from its beginning.
    loadTrack(target, currentTrackID_ != target);
    playLoaded();
}

void MusicPlaylistManager::playTrack(const QUuid& trackID) {
    // A scene may name a track that has been removed since: that plays nothing.
    if (!track(trackID)) return;
    cancelFade();
    setSelectedTrackID(trackID);
    loadTrack(trackID, true);
    playLoaded();
}

// The player and the current id are kept, so a later Start in playlist mode plays this same track
// from 0.
void MusicPlaylistManager::stop() {
    cancelFade();
    if (player_) {
        player_->pause();
        player_->seekToSeconds(0);
    }
    setCurrentTime(0);
    setIsPlaying(false);
}

void MusicPlaylistManager::pause() {
    if (player_) player_->pause();
    setIsPlaying(false);
}

void MusicPlaylistManager::fadeOutAndStop(double duration) {
    fade_.stop();
    if (!isPlaying_) {
        setDuckGain(1.0f);
        return;
    }
    // A fade that replaces a running one goes on from the level reached.
    fade_.start(
        duration, duckGain_, [this](float gain) { setDuckGain(gain); },
        [this] {
            if (player_) {
                player_->pause();
                player_->seekToSeconds(0);
            }
            setCurrentTime(0);
            setIsPlaying(false);
            // Restored last, after the pause, so the full level is not heard at the end of the
            // fade and the next start has its normal gain.
            setDuckGain(1.0f);
        });
}

// A track that is already loaded keeps its player and is rewound only when `restart` is set. A
// failed player is replaced, which gives its file another try. An id that is not in the list
// changes nothing.
void MusicPlaylistManager::loadTrack(const QUuid& trackID, bool restart) {
    const MusicTrack* t = track(trackID);
    if (!t) return;
    if (currentTrackID_ == trackID && player_ && player_->status() != MediaItemStatus::failed) {
        if (restart) {
            player_->seekToSeconds(0);
            setCurrentTime(0);
        }
        return;
    }
    std::unique_ptr<MediaPlayer> player = makePlayer_ ? makePlayer_(t->path) : nullptr;
    if (player_) {
        player_->pause();
        disconnect(player_.get(), nullptr, this, nullptr);
    }
    player_ = std::move(player);
    // The old mark, time and duration belong to an earlier load. The duration stays 0 until the
    // player reports that it is ready.
    setUnplayable(trackID, false);
    setCurrentTrackID(trackID);
    setCurrentTime(0);
    setDuration(0);
    if (!player_) return;  // the caller finds no player: the track cannot be played
    audioTap_->attach(*player_);
    applyGain();
    MediaPlayer* loaded = player_.get();
    // Comparing with player_ drops a signal from a player that has been replaced since; the old
    // track's end must not skip the new one.
    connect(loaded, &MediaPlayer::didPlayToEnd, this, [this, loaded] {
        if (loaded == player_.get()) trackDidEnd();
    });
    connect(loaded, &MediaPlayer::statusChanged, this, [this, loaded] {
        if (loaded == player_.get()) playerStatusChanged();
    });
    // The player may be ready or failed already, so its status is read once without waiting for a
    // signal. A failure found here can move a playing playlist on, so the current track may be
    // another one when loadTrack returns.
    playerStatusChanged();
}

void MusicPlaylistManager::playLoaded() {
    if (!player_) {
        currentCannotPlay();
        return;
    }
    // loadTrack has already passed the failure to currentCannotPlay through playerStatusChanged;
    // reporting it again would count it twice.
    if (player_->status() == MediaItemStatus::failed) {
        setIsPlaying(false);
        return;
    }
    player_->play();
    setIsPlaying(true);
}

void MusicPlaylistManager::playerStatusChanged() {
    if (!player_ || !currentTrackID_) return;
    switch (player_->status()) {
    case MediaItemStatus::loading: break;
    case MediaItemStatus::ready:
        // One track that loads ends the run of failures, so a few bad files do not add up over
        // several rounds of the playlist.
        failuresInARow_ = 0;
        setDuration(player_->duration());
        break;
    case MediaItemStatus::failed: currentCannotPlay(); break;
    }
}

void MusicPlaylistManager::currentCannotPlay() {
    if (!currentTrackID_) return;
    // Loading clears the mark, so the warning is written once for each failed load and not again
    // for a repeated report of it.
    if (!isUnplayable(*currentTrackID_)) {
        const MusicTrack* t = track(*currentTrackID_);
        qCWarning(logCategory("MusicPlaylistManager")).noquote()
            << QStringLiteral("[%1] cannot be played").arg(t ? t->name : QString());
    }
    setUnplayable(*currentTrackID_, true);
    // A playlist goes on with the next track, unless no track of it can be played.
    if (mode_ == MusicPlaybackMode::playlist && isPlaying_ && ++failuresInARow_ < static_cast<int>(tracks_.size())) {
        // The count ends the round: with three broken files the first two failures move on and the
        // third stops the playlist. It also bounds the recursion through playNext when files fail
        // as soon as they are loaded.
        playNext();
        return;
    }
    failuresInARow_ = 0;
    setIsPlaying(false);
}

void MusicPlaylistManager::playNext() {
    const auto it = std::find_if(tracks_.begin(), tracks_.end(),
                                 [&](const MusicTrack& t) { return t.id == currentTrackID_; });
    if (it == tracks_.end()) return;
    // The remainder wraps the last track to the first. In a list of one, the track follows itself
    // and loadTrack rewinds it.
    const std::size_t next = (static_cast<std::size_t>(it - tracks_.begin()) + 1) % tracks_.size();
    loadTrack(tracks_[next].id, true);
    // A missing player has not been reported yet, while a failed one has been through
    // playerStatusChanged, so only the first is reported here.
    if (!player_) {
        currentCannotPlay();
    } else if (player_->status() != MediaItemStatus::failed) {
        player_->play();
        setIsPlaying(true);
    }
}

void MusicPlaylistManager::trackDidEnd() {
    if (mode_ == MusicPlaybackMode::single) {
        stop();
        return;
    }
    if (tracks_.empty() || !currentTrackID_) return;
    playNext();
}

// ---- the list -----------------------------------------------------------------------

void MusicPlaylistManager::addTrack(const QString& path) {
    MusicTrackList list = tracks_;
    list.push_back(MusicTrack::fromFile(path));
    setTracks(list);
    // Takes the head of the list, which is the added track only when the list was empty before.
    if (!selectedTrackID_) setSelectedTrackID(tracks_.front().id);
}

void MusicPlaylistManager::removeTrack(const QUuid& trackID) {
    MusicTrackList list = tracks_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const MusicTrack& t) { return t.id == trackID; }),
               list.end());
    if (list.size() != tracks_.size()) setTracks(list);
    if (selectedTrackID_ == trackID)
        setSelectedTrackID(tracks_.empty() ? std::nullopt : std::optional<QUuid>(tracks_.front().id));
    if (currentTrackID_ == trackID) {
        // stop() comes first, while the player is still there to pause; it also cancels a fade
        // running on the removed track.
        stop();
        setCurrentTrackID(std::nullopt);
        if (player_) disconnect(player_.get(), nullptr, this, nullptr);
        player_.reset();
    }
    // Keeps the id of a track that has left the list out of the published set.
    setUnplayable(trackID, false);
}

void MusicPlaylistManager::restore(MusicPlaybackMode mode, const MusicTrackList& tracks,
                                   const std::optional<QUuid>& selected) {
    // The old music is wound down before the new list goes in, so receivers of tracksChanged find
    // no current track or player from the old show. Volume and mute are left as they are.
    stop();
    setCurrentTrackID(std::nullopt);
    if (player_) disconnect(player_.get(), nullptr, this, nullptr);
    player_.reset();
    if (!unplayable_.empty()) {
        unplayable_.clear();
        emit unplayableTrackIDsChanged();
    }
    setTracks(tracks);
    setMode(mode);
    // A given id is not checked against the list. If it is missing there, Start in single mode
    // plays nothing, because playTrack looks it up.
    setSelectedTrackID(selected ? selected : tracks.empty() ? std::nullopt : std::optional<QUuid>(tracks.front().id));
}

// ---- Program --------------------------------------------------------------------------

void MusicPlaylistManager::bind(MixerState* mixer) {
    // Dropping the earlier subscription first keeps a second bind from reacting twice to one
    // change; a null mixer just ends the link.
    disconnect(programSubscription_);
    mixer_ = mixer;
    if (!mixer) return;
    programSubscription_ = connect(mixer, &MixerState::programInputIDChanged, this,
                                   [this](const OptionalId& id) { programChanged(id); });
    // The input already on Program gets no change signal, so it is handled at once.
    programChanged(mixer->programInputID());
}

// True only while the active scene names both the input on Program and the track now playing. If a
// scene started track A and the user has since chosen B, B is not protected and fades.
bool MusicPlaylistManager::sceneBroughtThisMusic(const QUuid& programID) const {
    if (!mixer_ || !isPlaying_ || !currentTrackID_ || !mixer_->activeSceneID()) return false;
    const std::optional<MixerScene> scene = mixer_->scene(*mixer_->activeSceneID());
    return scene && scene->inputID == programID && scene->musicTrackID == currentTrackID_;
}

void MusicPlaylistManager::programChanged(const std::optional<QUuid>& programID) {
    if (!programID || !mixer_) return;
    const InputRef input = mixer_->input(*programID);
    if (!input || !input->as<MediaFileInput>()) return;
    // A recalled scene whose take waited for its file keeps the music it started.
    if (sceneBroughtThisMusic(*programID)) return;
    fadeOutAndStop(programFadeDuration);
}

// ---- audio ----------------------------------------------------------------------------

AudioBufferPtr MusicPlaylistManager::latestAudioBuffer() const {
    // The gain is read once, so a buffer is never scaled by half a change; a copy that
    // cannot be made is left out rather than handed on unscaled.
    return scaledPCMBuffer(audioTap_->latestAudioBuffer(), effectiveGain_.load());
}

std::vector<AudioBufferPtr> MusicPlaylistManager::drainAudioBuffers(AudioConsumer consumer) {
    // One gain serves the whole batch, including audio gathered before the latest volume change.
    // Buffers that cannot be scaled are left out, so fewer may come back than were drained.
    const float gain = effectiveGain_.load();
    std::vector<AudioBufferPtr> out;
    for (const AudioBufferPtr& buffer : audioTap_->drainAccumulatedBuffers(consumer))
        if (AudioBufferPtr scaled = scaledPCMBuffer(buffer, gain)) out.push_back(std::move(scaled));
    return out;
}

} // namespace kalmo
