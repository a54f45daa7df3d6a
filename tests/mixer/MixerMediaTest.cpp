#include "mixer/MixerMediaFakes.h"
#include "mixer/ProgramAudioMembership.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace kalmo;
using namespace kalmo::test;

namespace {
using MixerMedia = MixerMediaFixture;
} // namespace

TEST_F(MixerMediaPlayback, TakesOfMediaFilesPreRollOnlyWhenTheyMustWait) {
    struct Case {
        const char* what;
        bool fade;           // else a cut
        bool alreadyPlaying;
        bool frameAfter;     // the picture arrives 0.1 s in; else never
        double wantTakeAt;   // when Program changes
        std::vector<double> wantSeeks;
    };
    const std::vector<Case> cases = {
        {"fade waits for the first picture", true, false, true, 0.1, {12.0}},
        {"fade gives up waiting at the deadline", true, false, false, 0.5, {12.0}},
        {"fade to a playing file is at once", true, true, false, 0.0, {}},
        {"cut starts the file inside the take", false, false, false, 0.0, {12.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        addPlain("A");
        FakeMedia m = addMedia("M");
        m.input->setMarkIn(12.0);
        mixer->setProgramInputID(id("A"));
        if (c.alreadyPlaying) m.input->play();
        m.player->seeks.clear();
        const double start = scheduler.now();
        std::optional<double> tookAt;
        QObject::connect(mixer.get(), &MixerState::programInputIDChanged,
                         [&] { tookAt = scheduler.now() - start; });

        mixer->fade(id("M"), c.fade ? std::optional<double>(1.0) : std::nullopt);
        EXPECT_TRUE(m.input->isPlaying());
        if (c.frameAfter) {
            scheduler.advance(0.09);
            EXPECT_FALSE(tookAt);
            m.player->frameReady = true;
        }
        scheduler.advance(1.0);
        ASSERT_TRUE(tookAt);
        EXPECT_NEAR(*tookAt, c.wantTakeAt, 1.0 / 60.0 + 1e-9);
        EXPECT_EQ(mixer->programInputID(), id("M"));
        EXPECT_EQ(m.player->seeks, c.wantSeeks);
        EXPECT_FALSE(mixer->hasPendingPreroll());
    }
}

TEST_F(MixerMedia, APendingPreRollNeverPutsAStaleInputOnAir) {
    addPlain("A");
    addPlain("B");
    addMedia("M");
    FakeMedia n = addMedia("N");
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        const char* wantProgram;
    };
    const std::vector<Case> cases = {
        {"a cut", [&] { mixer->cut(); }, "B"},
        {"a take by number", [&] { mixer->takeInput(1); }, "A"},
        {"a fade to another file", [&] { n.player->frameReady = true; mixer->fade(id("N"), 1.0); },
         "N"},
        {"a T-bar move", [&] {
             mixer->setManualTransitionProgress(0.5);
             mixer->setManualTransitionProgress(1.0);
         }, "B"},
        {"the removal of the file", [&] { mixer->removeInput(id("M")); }, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        n.player->frameReady = false;
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(id("B"));
        mixer->fade(id("M"), 1.0);
        ASSERT_TRUE(mixer->hasPendingPreroll());
        c.meanwhile();
        EXPECT_FALSE(mixer->hasPendingPreroll());
        scheduler.advance(2.0);
        EXPECT_EQ(label(mixer->programInputID()), c.wantProgram);
    }
}

TEST_F(MixerMediaPlayback, ACancelledPreRollStopsItsFileUnlessItIsOnAir) {
    addPlain("A");
    addPlain("B");
    FakeMedia m = addMedia("M");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    mixer->fade(id("M"), 1.0);
    ASSERT_TRUE(m.input->isPlaying());
    mixer->cut();
    EXPECT_FALSE(m.input->isPlaying()) << "it does not keep playing off air";

    mixer->showPIP(2, id("M"), 0.0);
    mixer->fade(id("A"), 1.0);
    mixer->fade(id("M"), 1.0);  // playing in slot 2: taken at once
    EXPECT_EQ(mixer->programInputID(), id("M"));
    mixer->togglePIP(2);
    mixer->setPreviewInputID(id("B"));
    mixer->cut();
    mixer->setPreviewInputID(id("M"));
    mixer->fade(id("B"), 1.0);
    mixer->fade(id("M"), 1.0);  // the same file again: it keeps playing for its own take
    EXPECT_TRUE(m.input->isPlaying());
}

TEST_F(MixerMediaPlayback, RetakingAPlayingFileOnProgramKeepsItsSound) {
    FakeMedia m = addMedia("M");
    mixer->setPreviewInputID(id("M"));
    mixer->cut();
    ASSERT_TRUE(m.input->isPlaying());
    mixer->setPreviewInputID(id("M"));
    mixer->fade();
    scheduler.advance(3.0);
    EXPECT_TRUE(m.input->isPlaying());
    EXPECT_EQ(m.player->vol, 1.0f);
}

TEST_F(MixerMediaPlayback, LeavingProgramFadesAFileUnlessItShowsInASlot) {
    addPlain("A");
    FakeMedia m = addMedia("M");
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("M"));
    mixer->cut();
    mixer->cut();  // back to A: M fades out over the cut's audio fade
    EXPECT_TRUE(m.input->isFading());
    scheduler.advance(0.3);
    EXPECT_FALSE(m.input->isPlaying());

    mixer->cut();  // M again, and into a switched-on slot
    mixer->showPIP(3, id("M"), 0.0);
    mixer->cut();
    scheduler.advance(1.0);
    EXPECT_TRUE(m.input->isPlaying());
}

TEST_F(MixerMedia, AMutedFileGoesOnAirSilent) {
    FakeMedia m = addMedia("M");
    m.input->setFaderGain(0.7f);
    m.input->setMuted(true);
    mixer->setPreviewInputID(id("M"));
    mixer->cut();
    EXPECT_EQ(m.player->vol, 0.0f);
    mixer->setInputMuted(false, id("M"));
    EXPECT_FLOAT_EQ(m.player->vol, 0.7f) << "unmuted to its fader gain, not to 1";
    mixer->setInputMuted(true, id("M"));
    EXPECT_EQ(m.player->vol, 0.0f);
    mixer->setFaderGain(0.4f, id("M"));
    EXPECT_FLOAT_EQ(m.input->faderGain(), 0.4f);
}

TEST_F(MixerMediaPlayback, TBarCommitStopsTheOutgoingFileUnlessItIsStillOnAir) {
    addPlain("A");
    FakeMedia m = addMedia("M");
    mixer->setPreviewInputID(id("M"));
    mixer->cut();
    mixer->setPreviewInputID(id("A"));
    mixer->setManualTransitionProgress(0.5);
    mixer->setManualTransitionProgress(1.0);
    EXPECT_FALSE(m.input->isPlaying());

    mixer->setPreviewInputID(id("M"));
    mixer->cut();
    mixer->showPIP(2, id("M"), 0.0);
    mixer->setManualTransitionProgress(0.0);  // the fader back down before its next move
    mixer->setManualTransitionProgress(0.5);
    mixer->setManualTransitionProgress(1.0);
    EXPECT_TRUE(m.input->isPlaying()) << "still shown in slot 2";
}

TEST_F(MixerMediaPlayback, EveryTakeStartsAPausedFileFromItsInPoint) {
    struct Case {
        const char* what;
        std::function<void(MixerState&)> take;
    };
    const std::vector<Case> cases = {
        {"cut", [](MixerState& m) { m.cut(); }},
        {"fade", [](MixerState& m) { m.fade(); }},
        {"T-bar half way", [](MixerState& m) { m.setManualTransitionProgress(0.5); }},
        {"T-bar all the way", [](MixerState& m) {
             m.setManualTransitionProgress(0.5);
             m.setManualTransitionProgress(1.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer(AudioDeviceInfo{"9", "Hall", "uid-9"});
        byName.clear();
        addPlain("A");
        FakeMedia m = addMedia("M");
        m.input->setMarkIn(12.0);
        m.input->setFaderGain(0.7f);
        m.player->position = 30.0;  // paused where it stopped after it left Program
        m.player->frameReady = true;
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(id("M"));

        c.take(*mixer);
        scheduler.advance(0.1);
        EXPECT_EQ(mixer->programInputID(), id("M"));
        EXPECT_TRUE(m.input->isPlaying());
        EXPECT_EQ(m.player->seeks, std::vector<double>{12.0});
        EXPECT_FLOAT_EQ(m.player->vol, 0.7f);
        EXPECT_EQ(m.player->device, "uid-9");
    }
}

TEST_F(MixerMediaPlayback, AnAbortedTBarMoveLeavesAPausedFileAsItWas) {
    addPlain("A");
    FakeMedia m = addMedia("M");
    m.input->setMarkIn(12.0);
    m.player->position = 30.0;
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("M"));

    mixer->setManualTransitionProgress(0.6);
    EXPECT_TRUE(m.input->isPlaying());
    mixer->setManualTransitionProgress(0.0);
    EXPECT_EQ(mixer->programInputID(), id("A"));
    EXPECT_EQ(mixer->previewInputID(), id("M"));
    EXPECT_FALSE(m.input->isPlaying());
    EXPECT_EQ(m.player->position, 30.0) << "back where it stood";

    m.input->play();  // a file already playing is neither moved nor stopped by the T-bar
    m.player->seeks.clear();
    mixer->setManualTransitionProgress(0.6);
    mixer->setManualTransitionProgress(0.0);
    EXPECT_TRUE(m.input->isPlaying());
    EXPECT_TRUE(m.player->seeks.empty());
}

// A clip coming to Program on the T-bar is heard from the audio hand-over at 0.5, as a
// network source is, and not before: a move that goes back never played it over the
// outgoing source.
TEST_F(MixerMediaPlayback, TheTBarHandsAClipsSoundOverAtHalfWay) {
    struct Step {
        double position;
        float clipVolume;
        float outgoingVolume;  // the network source leaving Program
    };
    struct Case {
        const char* what;
        bool previewPlaying;  // the clip already plays, silently, on Preview
        std::vector<Step> steps;
        bool playingAfter;
    };
    const std::vector<Case> cases = {
        {"a paused clip is silent until half way, then heard", false,
         {{0.07, 0.0f, 1.0f}, {0.49, 0.0f, 1.0f}, {0.5, 0.7f, 0.0f}, {1.0, 0.7f, 0.0f}}, true},
        {"back below half way it is silent again", false, {{0.6, 0.7f, 0.0f}, {0.4, 0.0f, 1.0f}}, true},
        {"an aborted move never played it", false, {{0.3, 0.0f, 1.0f}, {0.0, 0.0f, 1.0f}}, false},
        {"a clip playing on Preview is heard from half way", true,
         {{0.3, 0.0f, 1.0f}, {0.6, 0.7f, 0.0f}, {1.0, 0.7f, 0.0f}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        auto outgoing = addNetwork("N");
        FakeMedia m = addMedia("M");
        m.input->setFaderGain(0.7f);
        scheduler.advance(0.1);  // the fader's ramp has run
        m.player->position = 30.0;
        mixer->setProgramInputID(id("N"));
        mixer->setPreviewInputID(id("M"));
        if (c.previewPlaying) m.input->playSilently();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.position);
            mixer->setManualTransitionProgress(step.position);
            EXPECT_FLOAT_EQ(m.player->vol, step.clipVolume);
            EXPECT_FLOAT_EQ(outgoing->volume, step.outgoingVolume);
        }
        EXPECT_EQ(m.input->isPlaying(), c.playingAfter);
        if (!c.playingAfter) {
            EXPECT_EQ(m.player->position, 30.0) << "back where it stood";
        }
    }
}

// One hand-over for Program's sound in a T-bar move, whatever the sources: what the
// speakers play (a file's player volume, a network source's volume) and what the
// recordings, the stream, the network outputs and the meters take (the Program sound
// members) change over together at half way, and back below it.
TEST_F(MixerMediaPlayback, TheSpeakersAndEveryOtherPathHandTheSoundOverTogether) {
    struct Case {
        const char* what;
        bool outgoingIsClip;
        bool incomingIsClip;
        std::vector<double> steps;
    };
    const std::vector<double> there = {0.1, 0.3, 0.49, 0.5, 0.7, 0.4, 0.2, 0.8, 1.0};
    const std::vector<double> andBack = {0.1, 0.6, 0.3, 0.0};
    const std::vector<Case> cases = {
        {"clip to clip", true, true, there},
        {"network source to clip", false, true, there},
        {"clip to network source", true, false, there},
        {"network source to network source", false, false, there},
        {"clip to clip, aborted", true, true, andBack},
        {"network source to network source, aborted", false, false, andBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        const auto outHeard = addHeard("Out", c.outgoingIsClip);
        const auto inHeard = addHeard("In", c.incomingIsClip);
        mixer->setPreviewInputID(id("Out"));
        mixer->cut();
        mixer->setPreviewInputID(id("In"));
        ASSERT_TRUE(outHeard());
        for (double step : c.steps) {
            SCOPED_TRACE(step);
            mixer->setManualTransitionProgress(step);
            const auto members = ProgramAudioMembership::contributors(*mixer);
            auto member = [&](const char* name) {
                return std::find(members.begin(), members.end(), id(name)) != members.end();
            };
            const bool onIncoming = step >= 0.5;
            EXPECT_EQ(outHeard(), !onIncoming) << "the speakers, outgoing";
            EXPECT_EQ(inHeard(), onIncoming) << "the speakers, incoming";
            EXPECT_EQ(member("Out"), !onIncoming) << "recorded and sent, outgoing";
            EXPECT_EQ(member("In"), onIncoming) << "recorded and sent, incoming";
        }
    }
}

// A take while the T-bar stands part way ends the move's sound hand-over: the input it
// puts on Program sounds there at full level, on the speakers (a file's player, a network
// source's volume, the gain entry) and in what is recorded and sent (the Program sound
// members, which the cue bus follows too), and the two agree for every input wherever
// the T-bar goes afterwards. An input whose sound is fading out after a take has left.
TEST_F(MixerMediaPlayback, ATakeInTheMiddleOfAMoveSoundsWhereverTheTBarGoesAfter) {
    enum class Take { cut, fadeToThird, sceneRecallAsCut, takeByNumber };
    struct Case {
        const char* what;
        Take take;
        double takeAt;               // the T-bar position when the take comes
        std::vector<double> after;   // the T-bar positions after it
        const char* wantProgram;
    };
    const std::vector<Case> moves = {
        {"Cut at 0.3", Take::cut, 0.3, {0.6, 1.0}, "A"},
        {"Fade to a third input at 0.3", Take::fadeToThird, 0.3, {0.6, 1.0}, "C"},
        {"scene recalled as a cut at 0.3", Take::sceneRecallAsCut, 0.3, {0.6, 1.0}, "C"},
        {"input taken by number at 0.3", Take::takeByNumber, 0.3, {0.6, 1.0}, "A"},
        {"Cut at 0.6, the T-bar back to the bottom", Take::cut, 0.6, {0.4, 0.0}, "A"},
        {"Fade to a third input at 0.3, the T-bar back to the bottom", Take::fadeToThird, 0.3,
         {0.2, 0.0}, "C"},
    };
    for (const bool clips : {true, false}) {
        for (const Case& c : moves) {
            SCOPED_TRACE(std::string(c.what) + (clips ? ", clips" : ", network sources"));
            makeMixer();
            byName.clear();
            // Per input: heard on the speakers (not on its way out), and heard at full level.
            std::map<QString, std::function<bool()>> heard, atFull;
            for (const QString name : {"A", "B", "C"}) {
                if (clips) {
                    FakeMedia m = addMedia(name);
                    m.player->frameReady = true;
                    mixer->setFaderGain(0.8f, id(name));  // its full level
                    const auto in = m.input;
                    const auto* p = m.player;
                    heard[name] = [in, p] { return p->playing && p->vol > 0 && !in->isFading(); };
                    atFull[name] = [in, p] {
                        return p->playing && p->vol == 0.8f && in->faderGain() == 0.8f && !in->isFading();
                    };
                } else {
                    const auto n = addNetwork(name);
                    heard[name] = [n] { return n->volume > 0 && !n->fadingOut; };
                    atFull[name] = [n] { return n->volume == 1.0f && !n->fadingOut; };
                }
            }
            const QUuid scene = mixer->addScene();
            auto scenes = mixer->scenes();
            scenes[0].inputID = id("C");
            scenes[0].fadeDuration = 0;
            mixer->setScenes(scenes);
            scheduler.advance(0.1);  // the fader ramps have run
            mixer->setPreviewInputID(id("A"));
            mixer->cut();
            mixer->setPreviewInputID(id("B"));
            mixer->setManualTransitionProgress(c.takeAt);

            testing::internal::CaptureStdout();  // the recall's trace lines
            switch (c.take) {
            case Take::cut: mixer->cut(); break;
            case Take::fadeToThird:
                mixer->setPreviewInputID(id("C"));
                mixer->fade();
                break;
            case Take::sceneRecallAsCut: mixer->recallScene(scene); break;
            case Take::takeByNumber: mixer->takeInput(1); break;
            }
            testing::internal::GetCapturedStdout();

            std::vector<double> steps = {c.takeAt};
            steps.insert(steps.end(), c.after.begin(), c.after.end());
            for (std::size_t i = 0; i < steps.size(); ++i) {
                SCOPED_TRACE(i == 0 ? "right after the take" : "T-bar at " + std::to_string(steps[i]));
                if (i > 0) mixer->setManualTransitionProgress(steps[i]);
                EXPECT_EQ(label(mixer->programInputID()), c.wantProgram) << "the take stands";
                const auto members = ProgramAudioMembership::contributors(*mixer);
                for (const QString name : {"A", "B", "C"}) {
                    SCOPED_TRACE(name.toStdString());
                    const bool member =
                        std::find(members.begin(), members.end(), id(name)) != members.end();
                    EXPECT_EQ(heard[name](), member) << "the speakers and Program's sound agree";
                }
                EXPECT_TRUE(atFull[c.wantProgram]()) << "the Program input at full level";
                EXPECT_EQ(router->gainNodes[id(c.wantProgram)], 1.0f);
                EXPECT_EQ(ProgramAudioMembership::programSoundInputID(*mixer), id(c.wantProgram))
                    << "the cue bus plays the Program input";
            }
        }
    }
}

// A file taken back to Program while the take before is still fading it out sounds
// there at full level from then on, as a network source does (its volume stops its
// fade-out): the fade-out stops rather than running on to silence and pause it on
// Program. The same holds when a T-bar move brings it back, pushed through or held part
// way past the sound's hand-over.
TEST_F(MixerMediaPlayback, AFileTakenBackWhileItFadesOutStaysOnProgramAtFullLevel) {
    const auto tbar = [](double to) {
        return [to](MixerState& m) {
            for (int v = 0; v <= 100; v += 2)
                if (v / 100.0 <= to) m.setManualTransitionProgress(v / 100.0);
        };
    };
    struct Case {
        const char* what;
        std::function<void(MixerState&, QUuid scene)> takeOff;  // A leaves Program, fading out
        double after;                                            // seconds before it comes back
        std::function<void(MixerState&)> takeBack;
    };
    const auto fade = [](MixerState& m, QUuid) { m.fade(); };  // A fades out over 2 s
    const auto cut = [](MixerState& m, QUuid) { m.cut(); };    // over 0.3 s
    const auto scene = [](MixerState& m, QUuid s) { m.recallScene(s); };
    const std::vector<Case> cases = {
        {"faded back", fade, 0.5, [](MixerState& m) { m.fade(); }},
        {"cut back", fade, 0.5, [](MixerState& m) { m.cut(); }},
        {"taken back by number", fade, 0.5, [](MixerState& m) { m.takeInput(1); }},
        {"a Fade, then the T-bar pushed up", fade, 0.2, tbar(1.0)},
        {"a Cut, then the T-bar pushed up", cut, 0.1, tbar(1.0)},
        {"a scene's fade, then the T-bar pushed up", scene, 0.2, tbar(1.0)},
        {"the T-bar held at 0.7 during a Fade", fade, 0.2, tbar(0.7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        FakeMedia a = addMedia("A");
        addMedia("B").player->frameReady = true;
        a.input->setFaderGain(0.7f);
        const QUuid sceneB = mixer->addScene();
        auto scenes = mixer->scenes();
        scenes[0].inputID = id("B");
        scenes[0].fadeDuration = 1.0;
        mixer->setScenes(scenes);
        mixer->setPreviewInputID(id("A"));
        mixer->cut();
        mixer->setPreviewInputID(id("B"));
        c.takeOff(*mixer, sceneB);
        scheduler.advance(c.after);
        ASSERT_TRUE(a.input->isFading());
        c.takeBack(*mixer);
        scheduler.advance(3.0);
        EXPECT_EQ(mixer->programInputID(), id("A"));
        EXPECT_TRUE(a.input->isPlaying());
        EXPECT_TRUE(a.player->playing);
        EXPECT_FLOAT_EQ(a.player->vol, 0.7f);
        EXPECT_EQ(ProgramAudioMembership::programSoundInputID(*mixer), id("A"));
        const auto members = ProgramAudioMembership::contributors(*mixer);
        EXPECT_NE(std::find(members.begin(), members.end(), id("A")), members.end());
    }
}

// A T-bar move that brings back a file while it fades out, and is then pulled back to
// the bottom, leaves the file as its fade-out would have: stopped, off Program.
TEST_F(MixerMediaPlayback, AnAbortedMoveLeavesAFileThatWasFadingOutStopped) {
    FakeMedia a = addMedia("A");
    addMedia("B").player->frameReady = true;
    mixer->setPreviewInputID(id("A"));
    mixer->cut();
    mixer->setPreviewInputID(id("B"));
    mixer->fade();
    scheduler.advance(0.2);
    mixer->setManualTransitionProgress(0.3);
    mixer->setManualTransitionProgress(0.0);
    scheduler.advance(3.0);
    EXPECT_EQ(mixer->programInputID(), id("B"));
    EXPECT_FALSE(a.player->playing);
}

// A Fade or a scene's fade that loses its incoming input ends on the outgoing one, whose
// sound is back on Program at its level and stays there past the fade's end: a clip plays
// on at its fader gain (its fade-out would have stopped it when the fade ended), a network
// source is at full volume, a muted input stays silent; its gain entry is back and
// nothing of it fades.
TEST_F(MixerMediaPlayback, AFadeThatLosesItsIncomingInputKeepsTheOutgoingSound) {
    struct Case {
        const char* what;
        bool clip;
        bool sceneFade;
        bool muted;
    };
    const std::vector<Case> cases = {
        {"a clip, Fade", true, false, false},
        {"a clip, scene fade", true, true, false},
        {"a network source, Fade", false, false, false},
        {"a network source, scene fade", false, true, false},
        {"a muted clip, Fade", true, false, true},
        {"a muted network source, scene fade", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        std::function<float()> level;
        std::function<bool()> fading;
        std::function<bool()> playing = [] { return true; };
        float fullLevel = 1.0f;
        if (c.clip) {
            FakeMedia out = addMedia("Out");
            out.input->setFaderGain(0.7f);
            fullLevel = 0.7f;
            level = [p = out.player] { return p->vol; };
            fading = [in = out.input] { return in->isFading(); };
            playing = [p = out.player] { return p->playing; };
        } else {
            auto out = addNetwork("Out");
            level = [out] { return out->volume; };
            fading = [out] { return out->fadingOut; };
        }
        addNetwork("In");
        mixer->setInputMuted(c.muted, id("Out"));
        const QUuid scene = mixer->addScene();
        auto scenes = mixer->scenes();
        scenes[0].inputID = id("In");
        scenes[0].fadeDuration = 4.0;
        mixer->setScenes(scenes);
        mixer->setDefaultFadeDuration(4.0);
        mixer->setPreviewInputID(id("Out"));
        mixer->cut();
        mixer->setPreviewInputID(id("In"));
        testing::internal::CaptureStdout();  // the recall's trace lines
        if (c.sceneFade)
            mixer->recallScene(scene);
        else
            mixer->fade();
        scheduler.advance(1.3);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(mixer->programInputID(), id("In"));
        ASSERT_TRUE(fading());

        const QUuid out = id("Out");
        mixer->removeInput(id("In"));
        for (const double later : {0.0, 0.5, 4.0, 10.0}) {
            scheduler.advance(later);
            SCOPED_TRACE("later by " + std::to_string(later) + " s");
            EXPECT_EQ(mixer->programInputID(), out);
            EXPECT_TRUE(playing());
            EXPECT_FALSE(fading());
            EXPECT_FLOAT_EQ(level(), c.muted ? 0.0f : fullLevel);
            EXPECT_EQ(router->gainNodes.count(out) ? router->gainNodes.at(out) : -1.0f, c.muted ? 0.0f : 1.0f);
            EXPECT_FALSE(router->fading.count(out));
            EXPECT_EQ(ProgramAudioMembership::contributors(*mixer),
                      c.muted ? std::vector<QUuid>{} : std::vector<QUuid>{out});
        }
    }
}

// A fader resting near half way, with a step or two of noise, hands Program's sound
// over once: the speakers and every recorded and sent path switch together, at most once.
TEST_F(MixerMediaPlayback, AFaderRestingAtHalfWayHandsTheSoundOverOnce) {
    struct Case {
        const char* what;
        bool outgoingIsClip;
        bool incomingIsClip;
    };
    const std::vector<Case> cases = {
        {"network source to clip", false, true},
        {"clip to network source", true, false},
    };
    std::vector<double> values;
    for (int v = 0; v <= 50; v += 2) values.push_back(v / 100.0);
    for (int i = 0; i < 60; ++i) values.push_back(0.5 + (i % 2 ? 0.015 : -0.015) * ((i % 5) + 1) / 5.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer();
        byName.clear();
        const auto outHeard = addHeard("Out", c.outgoingIsClip);
        const auto inHeard = addHeard("In", c.incomingIsClip);
        mixer->setPreviewInputID(id("Out"));
        mixer->cut();
        mixer->setPreviewInputID(id("In"));
        int speakerSwitches = 0, memberSwitches = 0;
        bool speakersOnIn = false, membersOnIn = false;
        for (const double v : values) {
            mixer->setManualTransitionProgress(v);
            const bool heardIn = inHeard();
            EXPECT_NE(heardIn, outHeard()) << v << ": one side is heard";
            const auto members = ProgramAudioMembership::contributors(*mixer);
            const bool memberIn = std::find(members.begin(), members.end(), id("In")) != members.end();
            EXPECT_EQ(memberIn, heardIn) << v << ": what is recorded is what is heard";
            speakerSwitches += heardIn != speakersOnIn;
            memberSwitches += memberIn != membersOnIn;
            speakersOnIn = heardIn;
            membersOnIn = memberIn;
        }
        EXPECT_EQ(speakerSwitches, 1);
        EXPECT_EQ(memberSwitches, 1);
    }
}

TEST_F(MixerMedia, OutputDeviceReachesFilesOnProgramAndInSlotsOnly) {
    FakeMedia onProgram = addMedia("P");
    FakeMedia inSlot = addMedia("S");
    FakeMedia idle = addMedia("I");
    mixer->setProgramInputID(id("P"));
    mixer->showPIP(1, id("S"), 0.0);
    router->select(AudioDeviceInfo{"9", "Hall", "uid-9"});
    EXPECT_EQ(onProgram.player->device, "uid-9");
    EXPECT_EQ(inSlot.player->device, "uid-9");
    EXPECT_EQ(idle.player->device, "untouched");
    router->select(std::nullopt);
    EXPECT_EQ(onProgram.player->device, "") << "the system default";
}

TEST_F(MixerMediaPlayback, ASlotTransitionWaitsForIncomingFilesAtMostHalfASecond) {
    FakeMedia m = addMedia("M");
    m.input->setMarkIn(4.0);
    mixer->showPIP(1, id("M"), 2.0);
    EXPECT_TRUE(m.input->isPlaying());
    EXPECT_EQ(m.player->seeks, std::vector<double>{4.0});
    EXPECT_FALSE(mixer->pictureInPictures()[0].isEnabled) << "not committed yet";
    EXPECT_EQ(mixer->pendingPIPTransitionCount(), 1u);
    scheduler.advance(0.49);
    EXPECT_FALSE(mixer->pictureInPictures()[0].isEnabled);
    scheduler.advance(1.0 / 60.0 + 0.01);
    EXPECT_TRUE(mixer->pictureInPictures()[0].isEnabled)
        << "committed at the deadline, within one check";
    EXPECT_EQ(mixer->pipTransitioningIndices(), SlotIndexSet{0});

    FakeMedia n = addMedia("N");
    mixer->showPIP(2, id("N"), 1.0);
    scheduler.advance(0.1);
    n.player->frameReady = true;
    scheduler.advance(1.0 / 60.0);
    EXPECT_TRUE(mixer->pictureInPictures()[1].isEnabled) << "committed once a picture is there";
}

TEST_F(MixerMedia, ACommitKeepsEditsMadeToOtherSlotsWhileItWaited) {
    addPlain("A");
    FakeMedia m = addMedia("M");
    mixer->showPIP(1, id("M"), 2.0);
    mixer->togglePIP(4);
    mixer->showPIP(5, id("A"), 0.0);
    scheduler.advance(0.6);
    const auto& layout = mixer->pictureInPictures();
    EXPECT_EQ(layout[0].inputID, id("M"));
    EXPECT_TRUE(layout[0].isEnabled);
    EXPECT_TRUE(layout[3].isEnabled) << "the toggle made during the wait stays";
    EXPECT_EQ(layout[4].inputID, id("A"));
    EXPECT_EQ(mixer->pipTransitioningIndices(), SlotIndexSet{0});
}

TEST_F(MixerMediaPlayback, FilesInSlotsPlayExactlyWhileOnAir) {
    FakeMedia m = addMedia("M");
    m.player->frameReady = true;
    mixer->showPIP(1, id("M"), 0.0);
    ASSERT_TRUE(m.input->isPlaying());

    mixer->hidePIP(1, 2.0);  // faded out: keeps playing through the fade
    scheduler.advance(1.99);
    EXPECT_TRUE(m.input->isPlaying());
    scheduler.advance(0.02);
    EXPECT_FALSE(m.input->isPlaying());

    mixer->showPIP(1, id("M"), 0.0);
    mixer->hidePIP(1, 2.0);
    scheduler.advance(1.0);
    mixer->showPIP(3, id("M"), 0.0);  // back on air in another slot before the pause
    scheduler.advance(2.0);
    EXPECT_TRUE(m.input->isPlaying());

    mixer->togglePIP(3);  // a cut: paused at once
    EXPECT_FALSE(m.input->isPlaying());

    // A direct write right after a commit belongs to that transition: its pause waits.
    mixer->showPIP(1, id("M"), 0.0);
    mixer->showPIP(2, id("M"), 2.0);
    mixer->togglePIP(1);
    mixer->togglePIP(2);
    EXPECT_TRUE(m.input->isPlaying());
    scheduler.advance(2.01);
    EXPECT_FALSE(m.input->isPlaying());

    // On Program, or in a slot that stays on, a file is not paused.
    mixer->setProgramInputID(id("M"));
    mixer->showPIP(1, id("M"), 0.0);
    mixer->togglePIP(1);
    EXPECT_TRUE(m.input->isPlaying());
    mixer->setProgramInputID(std::nullopt);
    mixer->setPipMixEnabled(true);
    mixer->togglePIP(1);
    mixer->togglePIP(2);
    mixer->armPIPMix(1);
    mixer->togglePIP(1);
    EXPECT_TRUE(m.input->isPlaying()) << "still in the second PIP Mix box";
}

TEST_F(MixerMedia, ASceneRecalledOntoAStoppedFileKeepsItsLookAfterTheLateTake) {
    addPlain("A");
    FakeMedia m = addMedia("M");
    mixer->setProgramInputID(id("A"));
    const QUuid s = mixer->addScene();
    auto scenes = mixer->scenes();
    scenes[0].inputID = id("M");
    scenes[0].fadeDuration = 1.0;
    scenes[0].keying.isEnabled = true;
    mixer->setScenes(scenes);
    testing::internal::CaptureStdout();
    mixer->recallScene(s);
    scheduler.runPending();
    EXPECT_EQ(mixer->activeSceneID(), s);
    scheduler.advance(0.1);
    m.player->frameReady = true;
    scheduler.advance(0.1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mixer->programInputID(), id("M"));
    EXPECT_EQ(mixer->activeSceneID(), s);
    EXPECT_TRUE(mixer->programKeying());
}

TEST_F(MixerMedia, ReplaceAndRemoveRewriteWhatWaitsForMedia) {
    addPlain("A");
    addPlain("B");
    FakeMedia m = addMedia("M");
    auto layout = mixer->pictureInPictures();
    layout[0].inputID = id("M");
    layout[0].isEnabled = true;
    layout[1].inputID = id("B");
    layout[1].isEnabled = true;
    layout[2].inputID = id("A");
    layout[2].isEnabled = true;
    mixer->beginPIPTransition(layout, 1.0);
    mixer->removeInput(id("B"));
    auto c = std::make_shared<FakeInput>("C");
    byName["C"] = c->id();
    mixer->replaceInput(id("A"), c);
    scheduler.advance(0.6);
    EXPECT_EQ(mixer->pictureInPictures()[0].inputID, id("M"));
    EXPECT_FALSE(mixer->pictureInPictures()[1].inputID) << "the removed input does not return";
    EXPECT_EQ(mixer->pictureInPictures()[2].inputID, id("C"));
}

TEST_F(MixerMediaPlayback, WaitingStepsDoNothingOnceTheMixerIsGone) {
    addPlain("A");
    FakeMedia m = addMedia("M");
    FakeMedia n = addMedia("N");
    mixer->setProgramInputID(id("A"));
    mixer->fade(id("M"), 1.0);      // a take waiting for its picture
    mixer->showPIP(1, id("N"), 1.0);  // a slot change waiting for its picture
    mixer.reset();
    m.player->frameReady = true;
    n.player->frameReady = true;
    scheduler.advance(2.0);  // the checks find no mixer: nothing is touched, nothing breaks
    EXPECT_TRUE(m.input->isPlaying()) << "started for the take, left alone since";
    EXPECT_TRUE(n.input->isPlaying());
}
