#pragma once

#include "audiorouting/MusicPlaybackMode.h"
#include "audiorouting/MusicTrack.h"
#include "core/Scheduler.h"
#include "mixer/MusicPlaylist.h"
#include "sources/FadeOut.h"
#include "sources/RecordableAudioSource.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kalmo {

class MediaFileAudioTap;
class MediaPlayer;
class MixerState;

using MusicTrackList = std::vector<MusicTrack>;

// The show's music player: an ordered list of audio files that plays as a looping
// playlist or one chosen track at a time, on the system's default output device. Its
// audio is also collected by a tap, so the music joins Program audio (meter, network
// outputs, recording) as a standalone contributor, scaled by its effective gain
// (0 when muted, else the volume, times the fade). When a media-file input goes to
// Program the music fades out over 2 s and stops.
//
// Start, Stop and playing a track cancel a running fade, so a scene recalled with its
// own track keeps its music. A track whose file cannot be played is marked unplayable;
// a playlist passes over it to the next track (and stops when none can be played), a
// single track shows as stopped. Main thread, except latestAudioBuffer() and
// drainAudioBuffers(), which any thread may call.
class MusicPlaylistManager : public QObject, public RecordableAudioSource, public MusicPlaylist {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>(const QString& path)>;

    static constexpr double timeTickInterval = 0.25;
    static constexpr double programFadeDuration = 2.0;

    MusicPlaylistManager(Scheduler& scheduler, PlayerFactory makePlayer, QObject* parent = nullptr);
    ~MusicPlaylistManager() override;

    // The id of the manager's entry among the Program audio contributors.
    QUuid id() const { return id_; }

    // ---- published -------------------------------------------------------------------
    const MusicTrackList& tracks() const { return tracks_; }
    // Stores the list as given (the window's drag to reorder).
    void setTracks(const MusicTrackList& tracks);
    // Moves the track at `from` to the position `to` (as counted before the move).
    void moveTrack(int from, int to);
    MusicPlaybackMode mode() const { return mode_; }
    void setMode(MusicPlaybackMode mode);
    const std::optional<QUuid>& selectedTrackID() const { return selectedTrackID_; }
    void setSelectedTrackID(const std::optional<QUuid>& id);
    std::optional<QUuid> currentTrackID() const override { return currentTrackID_; }
    bool isPlaying() const override { return isPlaying_; }
    double currentTime() const { return currentTime_; }
    double duration() const { return duration_; }
    bool isMuted() const { return isMuted_; }
    void setMuted(bool muted);
    float volume() const { return volume_; }
    void setVolume(float volume);
    // The fade factor: 1 except while a fade runs.
    float duckGain() const { return duckGain_; }
    bool isFading() const { return fade_.isRunning(); }
    // Tracks whose file could not be played the last time they were loaded.
    const std::set<QUuid>& unplayableTrackIDs() const { return unplayable_; }
    bool isUnplayable(const QUuid& trackID) const { return unplayable_.count(trackID) > 0; }

    // ---- operations --------------------------------------------------------------------
    // The Start command: in single mode plays the selected track from its start; in
    // playlist mode resumes the current track (or starts the first) unless one plays.
    void start();
    // Plays that track from its start and selects it; an id not in the list does nothing.
    void playTrack(const QUuid& trackID) override;
    // Stops and rewinds the current track (it stays loaded).
    void stop();
    // Pauses the current track where it is.
    void pause();
    // Lowers the music in 20 steps over `duration` seconds from where the fade stands,
    // then stops; while nothing plays it only restores the full gain.
    void fadeOutAndStop(double duration);
    // Appends a track for the file; the first track added becomes the selected one.
    void addTrack(const QString& path);
    void removeTrack(const QUuid& trackID);
    // Replaces the whole playlist (a recalled show): stops, forgets the current track,
    // and selects `selected`, or the first track when none is given.
    void restore(MusicPlaybackMode mode, const MusicTrackList& tracks, const std::optional<QUuid>& selected);
    // Follows the mixer's Program input from now on: a media file on Program fades the
    // music out and stops it.
    void bind(MixerState* mixer);

    // ---- RecordableAudioSource (any thread) ---------------------------------------------------
    AudioBufferPtr latestAudioBuffer() const override;
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override;
    // (isMuted ? 0 : volume) x duckGain; any thread.
    float effectiveGain() const { return effectiveGain_.load(); }

    // The player of the current track; null before a track was loaded.
    MediaPlayer* player() const { return player_.get(); }

signals:
    void tracksChanged(const kalmo::MusicTrackList& tracks);
    void modeChanged(kalmo::MusicPlaybackMode mode);
    void selectedTrackIDChanged(const std::optional<QUuid>& id);
    void currentTrackIDChanged(const std::optional<QUuid>& id);
    void isPlayingChanged(bool playing);
    void currentTimeChanged(double seconds);
    void durationChanged(double seconds);
    void isMutedChanged(bool muted);
    void volumeChanged(float volume);
    void unplayableTrackIDsChanged();

private:
    const MusicTrack* track(const QUuid& trackID) const;
    void loadTrack(const QUuid& trackID, bool restart);
    void playLoaded();
    void trackDidEnd();
    // Loads the track after the current one (the first after the last) and plays it.
    void playNext();
    // The current track's file cannot be played: marks it, and a playing playlist moves on.
    void currentCannotPlay();
    void playerStatusChanged();
    void programChanged(const std::optional<QUuid>& programID);
    bool sceneBroughtThisMusic(const QUuid& programID) const;
    void cancelFade();
    void setDuckGain(float gain);
    void applyGain();
    void setIsPlaying(bool playing);
    void setCurrentTrackID(const std::optional<QUuid>& id);
    void setCurrentTime(double seconds);
    void setDuration(double seconds);
    void setUnplayable(const QUuid& trackID, bool unplayable);

    Scheduler& scheduler_;
    PlayerFactory makePlayer_;
    const QUuid id_ = QUuid::createUuid();
    MusicTrackList tracks_;
    MusicPlaybackMode mode_ = MusicPlaybackMode::playlist;
    std::optional<QUuid> selectedTrackID_;
    std::optional<QUuid> currentTrackID_;
    bool isPlaying_ = false;
    double currentTime_ = 0;
    double duration_ = 0;
    bool isMuted_ = false;
    float volume_ = 1.0f;
    float duckGain_ = 1.0f;
    std::atomic<float> effectiveGain_{1.0f};
    std::set<QUuid> unplayable_;
    int failuresInARow_ = 0;

    std::unique_ptr<MediaPlayer> player_;
    std::shared_ptr<MediaFileAudioTap> audioTap_;
    TimerHandle timeObserver_;
    FadeOut fade_;
    QPointer<MixerState> mixer_;
    QMetaObject::Connection programSubscription_;
};

} // namespace kalmo
