/*
 * Drives the mixer's picture-in-picture slots and PIP mix, and checks when a change is a plain
 * write and when it starts a transition. Calls take slot and strip positions counted from 1, while
 * the slot list and the transitioning indices count from 0. A started transition stores the new
 * slots at once and keeps the old ones as the outgoing snapshot. Time comes from the fixture's
 * manual scheduler, so a transition ends when a test advances past its duration.
 */
#include "mixer/MixerFakes.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The constructor connects the signal before a test body runs, so slotWrites counts from zero
// there; a test that needs a later baseline copies it first.
class MixerPIP : public MixerFixture {
protected:
    MixerPIP() {
        QObject::connect(mixer.get(), &MixerState::pictureInPicturesChanged,
                         [this] { ++slotWrites; });
    }
    // A transition is described by its start time, snapshot and indices, so rest means that all
    // three are empty. The duration is left out because it keeps its value after the end.
    bool atRest() const {
        return !mixer->pipTransitionStartTime() && !mixer->pipTransitionOutgoingSnapshot() &&
               mixer->pipTransitioningIndices().empty();
    }
    int slotWrites = 0;
};

} // namespace

TEST_F(MixerPIP, ToggleFlipsOneSlotAtOnceAndIgnoresOtherNumbers) {
    // With five slots, 0 and 6 lie just outside the range 1 to 5, and the untouched counter shows
    // that neither call stores anything.
    mixer->togglePIP(0);
    mixer->togglePIP(6);
    EXPECT_EQ(slotWrites, 0);
    mixer->togglePIP(2);
    EXPECT_TRUE(mixer->pictureInPictures()[1].isEnabled);
    EXPECT_TRUE(atRest());
    mixer->togglePIP(2);
    EXPECT_FALSE(mixer->pictureInPictures()[1].isEnabled);
}

TEST_F(MixerPIP, UnchangedOrInstantChangesBeginNoTransition) {
    // The write still happens and is announced, but no slot differs afterwards, so there is
    // nothing to animate.
    mixer->hidePIP(3);  // already off
    EXPECT_EQ(slotWrites, 1);
    EXPECT_TRUE(atRest());
    mixer->hideAllPIPs();  // nothing on: no write at all
    EXPECT_EQ(slotWrites, 1);
    addPlainInputs(1);
    mixer->showPIP(1, id("A"), 0.0);
    EXPECT_TRUE(mixer->pictureInPictures()[0].isEnabled);
    EXPECT_TRUE(atRest()) << "a duration of 0 is a direct write";
    mixer->showPIP(9, id("A"));
    // One write came from hidePIP and one from the instant show; slot 9 does not exist and adds
    // none.
    EXPECT_EQ(slotWrites, 2);
}

TEST_F(MixerPIP, AnimatedChangeWithoutMediaCommitsAtOnceAndFinishesAfterItsDuration) {
    addPlainInputs(2);
    // A copy of the slots before the change, to hold against the outgoing snapshot.
    const auto before = mixer->pictureInPictures();
    mixer->showPIP(2, id("B"), 2.0);
    EXPECT_EQ(mixer->pipTransitionStartTime(), scheduler.now());
    EXPECT_EQ(mixer->pipTransitioningIndices(), SlotIndexSet{1});
    EXPECT_EQ(mixer->pipTransitionOutgoingSnapshot(), before);
    EXPECT_EQ(mixer->pipTransitionDuration(), 2.0);
    EXPECT_EQ(mixer->pictureInPictures()[1].inputID, id("B"));
    EXPECT_EQ(mixer->pendingPIPTransitionCount(), 0u);

    scheduler.advance(1.0);
    EXPECT_DOUBLE_EQ(mixer->pipTransitionProgress(), 0.5);
    // This brings the clock to 1.999 of 2 seconds, so the transition must still be running; the
    // next 0.001 completes it.
    scheduler.advance(0.999);
    EXPECT_FALSE(atRest());
    scheduler.advance(0.001);
    EXPECT_TRUE(atRest());
    EXPECT_EQ(mixer->pipTransitionDuration(), 2.0) << "the duration is kept";
    EXPECT_EQ(mixer->pipTransitionProgress(), 1.0);
}

TEST_F(MixerPIP, AnOverlappingTransitionOwnsTheStateUntilItsOwnEnd) {
    addPlainInputs(2);
    mixer->showPIP(1, id("A"), 2.0);
    scheduler.advance(1.5);
    // The first transition is due at 2.0 and this one runs from 1.5 to 3.5. At 2.5 the first
    // finish has passed and must not clear the state, which now belongs to the second.
    mixer->showPIP(2, id("B"), 2.0);
    const double second = scheduler.now();
    EXPECT_EQ(mixer->pipTransitioningIndices(), SlotIndexSet{1});
    EXPECT_TRUE((*mixer->pipTransitionOutgoingSnapshot())[0].isEnabled)
        << "the snapshot is the first transition's target";
    scheduler.advance(1.0);  // the first one's finish comes and goes
    EXPECT_EQ(mixer->pipTransitionStartTime(), second);
    scheduler.advance(1.0);
    EXPECT_TRUE(atRest());
}

TEST_F(MixerPIP, HideAllSwitchesEverySlotOffWithTheShowsFade) {
    mixer->togglePIP(1);
    mixer->togglePIP(4);
    mixer->hideAllPIPs();
    for (const auto& slot : mixer->pictureInPictures()) EXPECT_FALSE(slot.isEnabled);
    // Slots 1 and 4 were on, which gives indices 0 and 3; the slots that were already off are not
    // listed.
    EXPECT_EQ(mixer->pipTransitioningIndices(), (SlotIndexSet{0, 3}));
    EXPECT_EQ(mixer->pipTransitionDuration(), mixer->defaultFadeDuration());
}

TEST_F(MixerPIP, PIPMixArmsIntoBothBoxesAndTakesTheArmedInput) {
    addPlainInputs(5);
    // Five inputs make 1 to 5 the valid positions, so 0 and 6 must leave both the slots and the
    // armed index alone.
    mixer->armPIPMix(0);
    mixer->armPIPMix(6);
    EXPECT_EQ(slotWrites, 0);
    EXPECT_FALSE(mixer->pipMixArmedIndex());

    mixer->armPIPMix(3);
    EXPECT_EQ(mixer->pipMixArmedIndex(), 3);
    EXPECT_EQ(mixer->pictureInPictures()[0].inputID, id("C"));
    EXPECT_EQ(mixer->pictureInPictures()[1].inputID, id("C"));
    EXPECT_FALSE(mixer->pictureInPictures()[0].isEnabled) << "boxes that are off stay off";
    EXPECT_TRUE(atRest());

    mixer->setPipMixEnabled(true);
    mixer->togglePIP(1);
    mixer->togglePIP(2);
    mixer->armPIPMix(4);
    // Both boxes already show D, so the take finds no difference and starts no transition.
    mixer->fade();
    EXPECT_TRUE(atRest()) << "arming already put D into the boxes";

    // Someone else changed the boxes: Cut puts the armed input back at once, Fade animates.
    mixer->setPIPMixSource(id("A"), false);
    mixer->cut();
    EXPECT_EQ(mixer->pictureInPictures()[1].inputID, id("D"));
    EXPECT_TRUE(atRest());
    mixer->setPIPMixSource(id("A"), false);
    mixer->fade();
    EXPECT_EQ(mixer->pipTransitioningIndices(), (SlotIndexSet{0, 1}));
    EXPECT_EQ(mixer->pictureInPictures()[0].inputID, id("D"));
}

TEST_F(MixerPIP, PIPMixTakeNeedsAnArmedPositionInsideTheStrip) {
    addPlainInputs(3);
    mixer->setPipMixEnabled(true);
    mixer->cut();
    mixer->fade();
    EXPECT_EQ(slotWrites, 0);
    // The setter stores the position without touching the slots, so the cut meets an armed index
    // past the three inputs.
    mixer->setPipMixArmedIndex(7);
    mixer->cut();
    EXPECT_EQ(slotWrites, 0);
    mixer->armPIPMix(3);
    mixer->removeInput(id("C"));
    mixer->setPIPMixSource(id("A"), false);
    // Taken after setPIPMixSource, which writes slots itself. With C gone the strip holds two
    // inputs, so position 3 names none.
    const int writes = slotWrites;
    mixer->cut();
    mixer->fade();
    EXPECT_EQ(slotWrites, writes) << "the armed input was removed";
}
