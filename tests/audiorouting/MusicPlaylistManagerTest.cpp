/*
 * Checks the music player on fake media players and virtual time: the order of play, the
 * selection, files that cannot play, fades, and the gain put on its audio. The player gets its
 * media players from a factory, and the tests then act on the current fake to end a track, fail
 * its loading or deliver sound. Fades move only when the scheduler is advanced. The last tests
 * join the music to a show with a router, to follow it into the Program mix, the meter and the cue
 * queue.
 */
#include "AudioRoutingFakes.h"

#include "audiorouting/MusicPlaylistManager.h"
#include "render/ProgramAudioMixer.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/MediaFileInput.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A music player on fake media players, in a show on virtual time.
class Music : public MixerFixture {
protected:
    Music() {
        music = std::make_shared<MusicPlaylistManager>(scheduler, [this](const QString& path) {
            // Logged before any decision, so paths for which no player can be made are listed too.
            made << path;
            // One of two ways a file can fail: here there is no player at all. A name such as
            // "broken" gets a normal player, which the test fails later with `failLoading()`.
            if (path.contains(QStringLiteral("missing"))) return std::unique_ptr<MediaPlayer>();
            auto p = std::make_unique<FakeMediaPlayer>(path);
            // Loading is finished before the player is handed over, so a track can play at once,
            // without advancing the scheduler.
            p->finishLoading(30.0, std::nullopt, nullptr);
            return std::unique_ptr<MediaPlayer>(std::move(p));
        });
        // The two calls link both directions: the music learns of the show it belongs to, and the
        // mixer can start a scene's track.
        music->bind(mixer.get());
        mixer->setMusicPlaylist(music);
    }
    // Lets go of the music before the members are destroyed. `made` is declared after it and would
    // go first, although the factory writes to it through `this`.
    ~Music() override { music.reset(); }

    void addTracks(const QStringList& names) {
        for (const QString& n : names) music->addTrack(QStringLiteral("/music/") + n + QStringLiteral(".mp3"));
    }
    // Finds the first track of that name and gives a null id when there is none. The id of a track
    // about to be removed must therefore be fetched before the removal.
    QUuid track(const QString& name) const {
        for (const MusicTrack& t : music->tracks())
            if (t.name == name) return t.id;
        return {};
    }
    QString current() const {
        for (const MusicTrack& t : music->tracks())
            if (music->currentTrackID() == t.id) return t.name;
        return QStringLiteral("-");
    }
    // The cast holds because the factory above makes nothing but fakes. The player belongs to the
    // current track, so fetch it again after a change of track instead of keeping the pointer.
    FakeMediaPlayer* player() const { return static_cast<FakeMediaPlayer*>(music->player()); }
    std::shared_ptr<MediaFileInput> addClip(const QString& name) {
        auto p = std::make_unique<FakeMediaPlayer>(name + QStringLiteral(".mov"));
        p->finishLoading(10.0);
        // The input takes ownership of the player just below. The raw pointer kept here is good
        // only while that input lives.
        clipPlayers[name] = p.get();
        return add(std::make_shared<MediaFileInput>(name + QStringLiteral(".mov"), std::move(p), scheduler));
    }

    std::shared_ptr<MusicPlaylistManager> music;
    QStringList made;
    std::map<QString, FakeMediaPlayer*> clipPlayers;
};

} // namespace

TEST_F(Music, PlaylistModePlaysInOrderResumesAndWraps) {
    music->start();
    EXPECT_FALSE(music->isPlaying()) << "an empty playlist does nothing";
    addTracks({"A", "B", "C"});
    EXPECT_EQ(music->selectedTrackID(), track("A")) << "the first track added is selected";

    music->start();
    EXPECT_EQ(current(), "A");
    EXPECT_TRUE(music->isPlaying());
    EXPECT_EQ(player()->playCalls, 1);
    music->start();
    EXPECT_EQ(player()->playCalls, 1) << "Start while a track plays does nothing";

    music->pause();
    EXPECT_FALSE(music->isPlaying());
    music->start();
    // Resuming leaves no seek behind; a restart from the beginning would show as a seek to 0.
    EXPECT_TRUE(player()->seeks.empty()) << "a paused track resumes where it was";
    music->stop();
    EXPECT_EQ(player()->seeks, std::vector<double>{0.0}) << "Stop rewinds";
    music->start();
    EXPECT_TRUE(music->isPlaying());

    QStringList order;
    for (int i = 0; i < 4; ++i) {
        // `player()` is asked anew in each round because the end of a track makes the next one
        // current.
        player()->reachEnd();
        order << current();
    }
    EXPECT_EQ(order, (QStringList{"B", "C", "A", "B"})) << "after the last track the first one";
    EXPECT_TRUE(music->isPlaying());
    EXPECT_EQ(music->selectedTrackID(), track("A")) << "the end of a track selects nothing";

    // A track dragged to another place: the play order follows at once.
    music->moveTrack(2, 0);  // C, A, B
    player()->reachEnd();
    EXPECT_EQ(current(), "C") << "after B (now last) comes the first, C";
}

TEST_F(Music, SingleModePlaysTheSelectedTrackAndStopsAtItsEnd) {
    addTracks({"A", "B"});
    music->setMode(MusicPlaybackMode::single);
    music->setSelectedTrackID(track("B"));
    music->start();
    EXPECT_EQ(current(), "B");
    EXPECT_TRUE(music->isPlaying());
    music->start();
    // Unlike playlist mode, where a second Start leaves the playing track alone.
    EXPECT_EQ(player()->seeks, std::vector<double>{0.0}) << "Start again starts it from its beginning";

    player()->reachEnd();
    EXPECT_FALSE(music->isPlaying());
    EXPECT_EQ(current(), "B") << "the track stays current";

    // A one-track playlist in playlist mode repeats its track.
    music->restore(MusicPlaybackMode::playlist, {MusicTrack::fromFile("/music/Only.wav")}, std::nullopt);
    music->start();
    player()->reachEnd();
    EXPECT_EQ(current(), "Only");
    EXPECT_TRUE(music->isPlaying());
    // The only track follows itself, and going back to its beginning shows as a seek to 0.
    EXPECT_EQ(player()->seeks.back(), 0.0);

    music->setMode(MusicPlaybackMode::single);
    // Stopped first, so that the check below shows Start refusing to play without a selection, and
    // not music left over from before.
    music->stop();
    music->setSelectedTrackID(std::nullopt);
    music->start();
    EXPECT_FALSE(music->isPlaying()) << "single mode without a selected track";
}

TEST_F(Music, RemovingAndRestoringKeepTheSelectionAndStopWhatPlays) {
    addTracks({"A", "B", "C"});
    music->setSelectedTrackID(track("B"));
    music->removeTrack(track("B"));
    // The selection goes to the first track of the list, A, and not to C, the neighbour of the
    // removed one.
    EXPECT_EQ(music->selectedTrackID(), track("A")) << "the first remaining track is selected";

    music->playTrack(track("C"));
    music->pause();
    music->removeTrack(track("C"));
    EXPECT_FALSE(music->isPlaying());
    EXPECT_FALSE(music->currentTrackID()) << "removing the current track, even paused, clears it";

    music->removeTrack(track("A"));
    EXPECT_FALSE(music->selectedTrackID()) << "an empty list selects nothing";

    const MusicTrack x = MusicTrack::fromFile("/music/X.mp3"), y = MusicTrack::fromFile("/music/Y.mp3");
    music->restore(MusicPlaybackMode::single, {x, y}, y.id);
    EXPECT_EQ(music->selectedTrackID(), y.id);
    EXPECT_EQ(music->mode(), MusicPlaybackMode::single);
    music->start();
    ASSERT_TRUE(music->isPlaying());
    // Restoring while a track plays stops it and clears the current track, even though the same
    // track is in the new list. Without a given selection the first track, x, is selected.
    music->restore(MusicPlaybackMode::playlist, {x, y}, std::nullopt);
    EXPECT_EQ(music->selectedTrackID(), x.id);
    EXPECT_FALSE(music->isPlaying());
    EXPECT_FALSE(music->currentTrackID());
}

TEST_F(Music, PlayingARemovedTrackDoesNothing) {
    addTracks({"A", "B"});
    music->playTrack(track("A"));
    // Fetched while the track is still listed, since `track()` finds nothing afterwards.
    const QUuid b = track("B");
    music->removeTrack(b);
    const QStringList before = made;
    music->playTrack(b);
    EXPECT_EQ(current(), "A");
    EXPECT_EQ(music->selectedTrackID(), track("A"));
    EXPECT_EQ(made, before) << "nothing was loaded";
}

TEST_F(Music, AFileThatCannotPlayIsShownSoAndNotAsPlaying) {
    music->addTrack(QStringLiteral("/music/broken.mp3"));
    music->addTrack(QStringLiteral("/music/missing.mp3"));
    music->start();
    ASSERT_TRUE(music->isPlaying());
    // The failure comes after playback has begun. The playlist tries the next track, but no player
    // can be made for that one either, so the music stops.
    player()->failLoading();
    EXPECT_FALSE(music->isPlaying());
    EXPECT_TRUE(music->isUnplayable(track("broken")));

    music->playTrack(track("missing"));  // no player can be made for it at all
    EXPECT_FALSE(music->isPlaying());
    EXPECT_TRUE(music->isUnplayable(track("missing")));
    music->removeTrack(track("missing"));
    EXPECT_FALSE(music->isUnplayable(track("missing")));
}

TEST_F(Music, APlaylistPassesOverTracksThatCannotPlayAndStopsWhenNoneCan) {
    addTracks({"A", "broken", "missing", "C"});
    music->start();
    player()->reachEnd();
    ASSERT_EQ(current(), "broken");
    player()->failLoading();
    // One failure moves on by two places: "missing" is tried after "broken", gets no player and is
    // skipped in the same call.
    EXPECT_EQ(current(), "C") << "both tracks that cannot play are passed over";
    EXPECT_TRUE(music->isPlaying());
    EXPECT_TRUE(music->isUnplayable(track("broken")));
    EXPECT_TRUE(music->isUnplayable(track("missing")));
    player()->reachEnd();
    EXPECT_EQ(current(), "A") << "and the list goes round";

    // Start on a current track that cannot play begins with the one after it.
    music->stop();
    // The factory refuses any path that contains "missing", so the first track of this list cannot
    // play from the outset.
    music->restore(MusicPlaybackMode::playlist, {MusicTrack::fromFile("/music/missing 1.mp3"),
                                                 MusicTrack::fromFile("/music/B.mp3")},
                   std::nullopt);
    music->start();
    EXPECT_EQ(current(), "B");
    EXPECT_TRUE(music->isPlaying());

    // When no track can play, the playlist stops after one round.
    music->restore(MusicPlaybackMode::playlist, {MusicTrack::fromFile("/music/bad.mp3"),
                                                 MusicTrack::fromFile("/music/missing 2.mp3")},
                   std::nullopt);
    music->start();
    // "bad" got a player and was playing until now. Its failure leads to "missing 2", which gets
    // none, and the search ends there instead of going round again.
    player()->failLoading();
    EXPECT_FALSE(music->isPlaying());
    // Exactly the two tracks of this list, so the marks from the lists before it went away with
    // `restore()`.
    EXPECT_EQ(music->unplayableTrackIDs().size(), 2u);
}

TEST_F(Music, FadeLowersTheGainInTwentyStepsThenStops) {
    addTracks({"A"});
    music->start();
    // 2 s in 20 steps: the gain falls by 0.05 every 0.1 s, so the 19 steps read below go from 0.95
    // to 0.05 with the music still playing.
    music->fadeOutAndStop(2.0);
    std::vector<float> steps;
    for (int i = 0; i < 19; ++i) {
        scheduler.advance(0.1);
        steps.push_back(music->duckGain());
        EXPECT_FLOAT_EQ(player()->volume(), music->duckGain()) << "the player follows every step";
    }
    for (int k = 1; k <= 19; ++k) EXPECT_NEAR(steps[static_cast<std::size_t>(k - 1)], 1.0f - 0.05f * k, 1e-6f);
    EXPECT_TRUE(music->isPlaying());
    scheduler.advance(0.1);
    EXPECT_FALSE(music->isPlaying());
    // The twentieth step stops the music and puts the gain back to full, so the next track does
    // not start silent.
    EXPECT_EQ(music->duckGain(), 1.0f);
    EXPECT_EQ(player()->volume(), 1.0f);

    // A second fade goes on from the level reached, over its own 20 steps.
    music->start();
    music->fadeOutAndStop(2.0);
    scheduler.advance(1.0);
    ASSERT_NEAR(music->duckGain(), 0.5f, 1e-6f);
    music->fadeOutAndStop(1.0);
    scheduler.advance(0.05);
    // Ten steps of the first fade left 0.5. The new fade divides that by its own 20 steps, 0.025
    // every 0.05 s, so one step gives 0.475.
    EXPECT_NEAR(music->duckGain(), 0.475f, 1e-6f);

    music->stop();
    music->fadeOutAndStop(2.0);
    EXPECT_EQ(music->duckGain(), 1.0f) << "nothing plays: only the full gain comes back";
    EXPECT_FALSE(music->isFading());
}

TEST_F(Music, StartStopAndPlayingATrackCancelAFade) {
    struct Case {
        const char* what;
        std::function<void()> act;
        bool playsAfter;
    };
    // The actions run inside the loop, so `track("B")` is looked up only after the tracks have
    // been added below.
    const std::vector<Case> cases{
        {"Start", [&] { music->start(); }, true},
        {"play a track", [&] { music->playTrack(track("B")); }, true},
        {"Stop", [&] { music->stop(); }, false},
    };
    addTracks({"A", "B"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts with A playing at full gain, also after the one that ended in Stop.
        music->playTrack(track("A"));
        music->fadeOutAndStop(2.0);
        // Five steps into the fade, at a gain of 0.75, so the return to 1 after the action is a
        // real change.
        scheduler.advance(0.5);
        c.act();
        EXPECT_EQ(music->duckGain(), 1.0f);
        // The cancelled fade had 1.5 s left. Waiting 3 s would let a step that was still scheduled
        // show itself.
        scheduler.advance(3.0);
        EXPECT_EQ(music->isPlaying(), c.playsAfter) << "the fade's end never stops the music";
        EXPECT_EQ(music->duckGain(), 1.0f);
        EXPECT_EQ(player()->volume(), 1.0f);
    }
}

TEST_F(Music, AMediaFileOnProgramFadesTheMusicOutUnlessItsSceneBroughtIt) {
    addTracks({"A", "B"});
    const auto clip = addClip(QStringLiteral("Clip"));
    const auto cam = addPlain(QStringLiteral("Cam"));

    music->start();
    mixer->setProgramInputID(cam->id());
    // Longer than the 2 s a fade takes further down, so one started by the camera would have
    // stopped the music by now.
    scheduler.advance(3.0);
    EXPECT_TRUE(music->isPlaying()) << "a camera on Program leaves the music alone";
    mixer->setProgramInputID(clip->id());
    scheduler.advance(0.1);
    // One step of 0.05 after 0.1 s, the pace of a 2 s fade. The 2 s that follow cover the 1.9 s
    // left.
    EXPECT_NEAR(music->duckGain(), 0.95f, 1e-6f);
    scheduler.advance(2.0);
    EXPECT_FALSE(music->isPlaying());

    // A scene whose take comes at once: its track starts after the take and stays.
    mixer->setProgramInputID(cam->id());
    music->playTrack(track("A"));
    const QUuid cut = mixer->addScene(QStringLiteral("Cut to clip"));
    // A copy: the edits to the new scene, at the back of the list, count only once `setScenes()`
    // hands it back.
    auto scenes = mixer->scenes();
    scenes.back().inputID = clip->id();
    // No fade, so the recall is a cut and the clip is on Program at once.
    scenes.back().fadeDuration = 0;
    scenes.back().musicTrackID = track("B");
    mixer->setScenes(scenes);
    mixer->recallScene(cut);
    // Long enough for the music fade to finish, had the clip's arrival on Program started one.
    scheduler.advance(3.0);
    EXPECT_TRUE(music->isPlaying());
    EXPECT_EQ(current(), "B");

    // A scene whose fade waits for its stopped file: the take comes after the track
    // started, and still leaves it playing.
    mixer->fade(cam->id(), std::nullopt);
    clip->pause();
    // Paused and without a picture, the clip is not ready to be shown. This is what makes the
    // recalled fade wait, as the pending preroll below confirms.
    clipPlayers["Clip"]->setFrame(nullptr);
    music->playTrack(track("A"));
    const QUuid faded = mixer->addScene(QStringLiteral("Fade to clip"));
    scenes = mixer->scenes();
    scenes.back().inputID = clip->id();
    scenes.back().fadeDuration = 1.0;
    scenes.back().musicTrackID = track("B");
    mixer->setScenes(scenes);
    mixer->recallScene(faded);
    ASSERT_TRUE(mixer->hasPendingPreroll());
    scheduler.advance(1.0);
    EXPECT_EQ(mixer->programInputID(), clip->id());
    // Counted from after the take: a music fade started by it would have ended within these 3 s.
    scheduler.advance(3.0);
    EXPECT_TRUE(music->isPlaying());
    EXPECT_EQ(current(), "B");
}

TEST_F(Music, AudioIsScaledByTheEffectiveGainAndMutedMusicIsSilent) {
    addTracks({"A"});
    music->start();
    auto deliver = [&](float value) { player()->deliver(constantBuffer(value, 480)); };

    deliver(0.4f);
    const auto own = music->drainAudioBuffers(AudioConsumer::networkOutputs);
    ASSERT_EQ(own.size(), 1u);
    // Compares pointers: at a gain of 1 the buffer passes through untouched, and only another gain
    // needs a scaled copy.
    EXPECT_EQ(own[0], music->latestAudioBuffer()) << "at full gain the tap's own buffers, no copy";

    struct Case {
        const char* what;
        bool muted;
        float volume;
        float sample;
    };
    // The expected sample is the delivered 0.4 times the gain in force: 0.4 * 0.5 = 0.2 at half
    // volume. Muting makes that gain 0 whatever the volume is.
    for (const Case& c : {Case{"half volume", false, 0.5f, 0.2f}, Case{"muted", true, 1.0f, 0.0f},
                          Case{"muted at half volume", true, 0.5f, 0.0f}}) {
        SCOPED_TRACE(c.what);
        music->setMuted(c.muted);
        music->setVolume(c.volume);
        deliver(0.4f);
        const auto drained = music->drainAudioBuffers(AudioConsumer::networkOutputs);
        ASSERT_EQ(drained.size(), 1u) << "silent copies, not missing ones";
        // The drained buffer is read on the right channel in mid-buffer and the latest one at the
        // left channel's first sample, so both channels are covered.
        EXPECT_FLOAT_EQ(drained[0]->channel(1)[100], c.sample);
        EXPECT_FLOAT_EQ(music->latestAudioBuffer()->channel(0)[0], c.sample);
        // The player is given the same effective gain, so what the room hears matches what the
        // recording and the outputs get.
        EXPECT_FLOAT_EQ(player()->volume(), c.muted ? 0.0f : c.volume);
    }
}

// The accessors run on the recording's and the outputs' threads while the operator moves
// the volume: each buffer comes out scaled by one gain, never by half a change.
TEST_F(Music, AccessorsReadTheGainSafelyFromOtherThreads) {
    addTracks({"A"});
    music->start();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Each delivered buffer is constant, so after scaling by one gain all its samples are
            // still equal. A sample that differs from the first means that the gain changed
            // midway.
            for (const AudioBufferPtr& b : music->drainAudioBuffers(AudioConsumer::recording))
                for (int i = 1; i < b->frameCount(); ++i)
                    if (b->channel(0)[i] != b->channel(0)[0]) ++torn;
            (void)music->latestAudioBuffer();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        player()->deliver(constantBuffer(0.5f, 480));
        // Runs through 0.0 to 0.9 while the mute below goes on at every seventh round, so the gain
        // keeps changing while the reader is scaling.
        music->setVolume(static_cast<float>(i % 10) / 10.0f);
        music->setMuted(i % 7 == 0);
    }
    done.store(true);
    // The reader uses the music and the locals, so it has to end before they are checked or
    // destroyed.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// Muted music joins Program audio as silence: it never reaches the network outputs'
// mix or the Program meter.
class MusicInProgram : public RouterFixture {};

TEST_F(MusicInProgram, MutedMusicNeverLeaksIntoProgramAudio) {
    // Set by the factory when a player is made for the track, so it may be used only after
    // `start()`.
    FakeMediaPlayer* player = nullptr;
    auto music = std::make_shared<MusicPlaylistManager>(scheduler, [&](const QString& path) {
        auto p = std::make_unique<FakeMediaPlayer>(path);
        p->finishLoading(30.0, std::nullopt, nullptr);
        player = p.get();
        return std::unique_ptr<MediaPlayer>(std::move(p));
    });
    // Adds the music as a contributor beside the Program input. No input is on Program here, so
    // the music is the only sound in the mix and the meter.
    mixer->setStandaloneAudioContributors({StandaloneAudioContributor{music->id(), music}});
    music->addTrack(QStringLiteral("/music/A.mp3"));
    music->start();
    ProgramAudioMixer programAudio;
    // The player stamps its sound with when it is heard, as the real one does.
    const auto stamped = [&](float value) {
        auto b = AudioBuffer::make(48000, 2, 480);
        for (int c = 0; c < 2; ++c) std::fill(b->channel(c), b->channel(c) + 480, value);
        b->timestamp = scheduler.now() + 1.0;
        return AudioBufferPtr(b);
    };

    player->deliver(stamped(0.3f));
    scheduler.advance(AudioRoutingManager::levelInterval);
    EXPECT_GT(router->programAudioLevelMeter().level(), 0.5f) << "music drives the Program meter";
    const AudioBufferPtr heard = programAudio.makeProgramAudio(*mixer, scheduler.now());
    ASSERT_TRUE(heard);
    EXPECT_FLOAT_EQ(heard->channel(0)[0], 0.3f);

    music->setMuted(true);
    // Sound keeps coming in all 15 rounds, so the meter has to fall because the music is muted and
    // not because its source has run dry.
    for (int i = 0; i < 15; ++i) {
        player->deliver(stamped(0.3f));
        scheduler.advance(AudioRoutingManager::levelInterval);
        const AudioBufferPtr mix = programAudio.makeProgramAudio(*mixer, scheduler.now());
        // Muted music still has to produce a mix, one made of zeros, and not leave a gap.
        ASSERT_TRUE(mix);
        for (int f = 0; f < mix->frameCount(); ++f) ASSERT_EQ(mix->channel(0)[f], 0.0f);
    }
    EXPECT_EQ(router->programAudioLevelMeter().level(), 0.0f);
    music.reset();
}

TEST_F(MusicInProgram, TheCueTickDropsWhatTheMusicQueuedForTheCueBus) {
    FakeMediaPlayer* player = nullptr;
    auto music = std::make_shared<MusicPlaylistManager>(scheduler, [&](const QString& path) {
        auto p = std::make_unique<FakeMediaPlayer>(path);
        p->finishLoading(30.0, std::nullopt, nullptr);
        player = p.get();
        return std::unique_ptr<MediaPlayer>(std::move(p));
    });
    mixer->setStandaloneAudioContributors({StandaloneAudioContributor{music->id(), music}});
    music->addTrack(QStringLiteral("/music/A.mp3"));
    music->start();
    for (int i = 0; i < 5; ++i) player->deliver(constantBuffer(0.3f));
    // Enough for one cue tick, which empties the music's cue queue although the bus does not play
    // it.
    scheduler.advance(AudioRoutingManager::headphoneInterval);
    EXPECT_TRUE(music->drainAudioBuffers(AudioConsumer::cue).empty()) << "nobody plays the music on the cue bus";
    // Each consumer drains a queue of its own, so what the cue tick threw away is still there for
    // the recording, all five buffers of it.
    EXPECT_EQ(music->drainAudioBuffers(AudioConsumer::recording).size(), 5u) << "the other consumers keep theirs";
    music.reset();
}
