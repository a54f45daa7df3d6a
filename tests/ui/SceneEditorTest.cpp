/*
 * Checks how one scene is edited, first through the plain functions that turn a fade, a PIP layout
 * and a MIDI state into text and colours, then through a real editor widget bound to a mixer. The
 * widget tests mostly drive a control and read the result back from the mixer or the fake MIDI
 * receiver, so they cover the trip from input to stored scene and back to the shown text. The
 * fixture adds its scene first, and an editor has to be built before its controls or slideTo() can
 * be used.
 */
#include "ui/OperatorInput.h"
#include "ui/SceneFakes.h"
#include "ui/main/SceneBinding.h"
#include "ui/main/SceneEditor.h"
#include "ui/main/SceneEditorButton.h"
#include "ui/main/SceneEditorLook.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ConsolePalette.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace kalmo::test {
namespace {

TEST(SceneEditorLook, FadeLabelIsCutOnlyForExactlyZero) {
    // The word depends on the value, not on the rounded text: 0.001 and 0.04 both print as 0.0s
    // yet are still fades, and only 0.0 reads Cut. The other rows pin rounding to one decimal,
    // such as 0.05 to 0.1s and 12.34 to 12.3s.
    const std::pair<double, const char*> cases[] = {
        {0.0, "Cut"}, {0.5, "0.5s"}, {0.001, "0.0s"}, {0.04, "0.0s"}, {0.05, "0.1s"},
        {4.0, "4.0s"}, {6.0, "6.0s"}, {12.34, "12.3s"},
    };
    for (const auto& [fade, text] : cases) EXPECT_EQ(sceneFadeLabel(fade), text) << fade;
}

TEST(SceneEditorLook, PipLayoutSummaryCountsTheSlotsThatAreOn) {
    // Builds a layout from on/off flags alone; the slots get no input, so the summary has to count
    // isEnabled and nothing else.
    auto layout = [](std::initializer_list<bool> on) {
        std::vector<PictureInPictureConfig> list;
        for (bool b : on) {
            PictureInPictureConfig slot;
            slot.isEnabled = b;
            list.push_back(slot);
        }
        return list;
    };
    // An absent layout and an empty one are different states: nullopt means a recall leaves the
    // PIPs alone, while a recorded list with no slot on, even one of length zero, means all PIPs
    // off. The counts also pin the singular, 1 PIP against 2 PIPs.
    const std::pair<std::optional<std::vector<PictureInPictureConfig>>, const char*> cases[] = {
        {std::nullopt, "No PIP layout recorded — recalling this scene leaves PIPs as they are"},
        {layout({}), "PIP layout recorded — all PIPs off"},
        {layout({false, false, false, false, false}), "PIP layout recorded — all PIPs off"},
        {layout({false, true, false}), "PIP layout recorded — 1 PIP on"},
        {layout({true, false, true, false, false}), "PIP layout recorded — 2 PIPs on"},
        {layout({true, true, true, true, true}), "PIP layout recorded — 5 PIPs on"},
    };
    for (const auto& [recorded, text] : cases) {
        MixerScene scene;
        scene.pictureInPictures = recorded;
        EXPECT_EQ(pipLayoutSummary(scene), text);
    }
}

TEST(SceneEditorLook, MIDIButtonStatesLearningFirst) {
    struct Case {
        bool learning, bound;
        const char* text;
        QColor background, label;
        SceneMIDIClick click;
    };
    // Learning outranks an existing binding: the first two rows differ only in `bound` and expect
    // the same look and the same click, so a click while waiting cancels and does not unbind.
    // `bound` decides only once learning is false.
    const Case cases[] = {
        {true, false, "Waiting\u2026", ConsolePalette::accentPurple(), Qt::white, SceneMIDIClick::cancelLearning},
        {true, true, "Waiting\u2026", ConsolePalette::accentPurple(), Qt::white, SceneMIDIClick::cancelLearning},
        {false, true, "MIDI bound", ConsolePalette::accentGreen(), Qt::white, SceneMIDIClick::unbind},
        {false, false, "MIDI learn", ConsolePalette::insetBackground(), ConsolePalette::secondaryText(),
         SceneMIDIClick::learn},
    };
    for (const Case& c : cases) {
        const SceneMIDIButtonLook look = sceneMIDIButtonLook(c.learning, c.bound);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.background, c.background);
        EXPECT_EQ(look.labelColour, c.label);
        EXPECT_EQ(look.click, c.click);
    }
}

// Holds a mixer with three plain inputs, labelled A, B and C, and one scene without a source.
// Tests read the stored scene through live() and the editor's view of it through its widgets, so a
// control that changes its own display without writing to the mixer is caught.
class SceneEditorTest : public MixerFixture {
protected:
    SceneEditorTest() {
        addPlainInputs(3);
        sceneID = mixer->addScene();
        // Taken once and not refreshed afterwards, so chipCopy stays the scene as it was when
        // added. That makes it a recognisable fallback once the mixer no longer has the scene.
        chipCopy = *mixer->scene(sceneID);
    }
    // An editor bound as a chip binds it, with `chipCopy` as the chip's own copy.
    SceneEditor& open() {
        // The editor gets the mixer by reference and the MIDI fake by pointer, and the binding
        // calls back into this fixture for chipCopy. The empty factory leaves the editor without a
        // keying section.
        editor = std::make_unique<SceneEditor>(*mixer, &midi,
                                               liveSceneBinding(*mixer, [this] { return chipCopy; }),
                                               KeyingEditorFactory{});
        editor->show();
        return *editor;
    }
    // Dereferences the lookup without a check, so it may be called only while the mixer still has
    // the scene.
    MixerScene live() const { return *mixer->scene(sceneID); }
    // Plays a drag as press, move and release, since a bare setValue would skip the pressed state.
    // The position is in milliseconds, so 500 stands for a fade of 0.5 s. The editor must already
    // be open.
    void slideTo(int position) {
        editor->fadeSlider()->setSliderDown(true);
        editor->fadeSlider()->setValue(position);
        editor->fadeSlider()->setSliderDown(false);
    }

    // Declared before `editor`, so it is destroyed after it; members go in reverse order, and the
    // editor keeps using this object through a pointer.
    FakeSceneMIDI midi;
    QUuid sceneID;
    MixerScene chipCopy;
    std::unique_ptr<SceneEditor> editor;
};

TEST_F(SceneEditorTest, LaysOutAtItsFixedWidth) {
    SceneEditor& e = open();
    EXPECT_EQ(e.width(), 300);
    EXPECT_EQ(e.nameField()->placeholderText(), "Scene name");
    EXPECT_EQ(e.recordButton()->text(), "Record current output");
    EXPECT_EQ(e.keyingEditor(), nullptr);
}

TEST_F(SceneEditorTest, FadeShowsItsValueAndTheSliderWritesThrough) {
    SceneEditor& e = open();
    EXPECT_EQ(e.fadeValueLabel()->text(), "0.5s");  // a new scene
    EXPECT_EQ(e.fadeSlider()->value(), 500);

    // Position 0 has to store exactly 0.0, because the label and the recall both tell a cut from a
    // fade by that value.
    slideTo(0);
    EXPECT_EQ(live().fadeDuration, 0.0);
    EXPECT_EQ(e.fadeValueLabel()->text(), "Cut");

    // However small, above zero is a fade.
    slideTo(1);
    EXPECT_GT(live().fadeDuration, 0.0);
    EXPECT_EQ(e.fadeValueLabel()->text(), "0.0s");
    mixer->recallScene(sceneID);  // no source: nothing
    SceneList list = mixer->scenes();
    // The fixture's scene has no source, so it needs one before a recall can start a transition
    // whose duration can be read.
    list[0].inputID = optId("B");
    mixer->setScenes(list);
    mixer->recallScene(sceneID);
    EXPECT_DOUBLE_EQ(mixer->lastTransitionDuration(), 0.001) << "recalled as a fade";
}

// The slider ends at 4 s but a scene may hold a longer fade. Opening the editor pins the handle at
// its maximum while the label and the stored scene keep 6.0, so merely looking at a scene must not
// shorten it.
TEST_F(SceneEditorTest, AFadeBeyondTheSliderKeepsItsValueUntilTheSliderMoves) {
    SceneList list = mixer->scenes();
    list[0].fadeDuration = 6.0;
    mixer->setScenes(list);
    SceneEditor& e = open();
    EXPECT_EQ(e.fadeValueLabel()->text(), "6.0s");
    EXPECT_EQ(e.fadeSlider()->value(), e.fadeSlider()->maximum());
    EXPECT_EQ(live().fadeDuration, 6.0);

    // The handle has to leave the maximum first, as setValue with the current value emits nothing.
    // With a maximum of 4000 this is position 3750, hence 3.75 s; going back to the end then
    // stores 4.0, and the old 6.0 is gone.
    slideTo(e.fadeSlider()->maximum() - 250);
    EXPECT_DOUBLE_EQ(live().fadeDuration, 3.75);
    slideTo(e.fadeSlider()->maximum());
    EXPECT_DOUBLE_EQ(live().fadeDuration, 4.0);
}

TEST_F(SceneEditorTest, SourcePickerListsNoSourceThenTheInputsInStripOrder) {
    SceneEditor& e = open();
    QComboBox* picker = e.sourcePicker();
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->itemText(0), "No source");
    EXPECT_EQ(picker->itemText(1), "A");
    EXPECT_EQ(picker->itemText(3), "C");
    EXPECT_EQ(picker->currentIndex(), 0);

    // setCurrentIndex would not emit activated, which Qt reserves for a choice by the user, so the
    // signal is sent by hand. Row 0 is No source, which shifts the inputs by one: row 2 is B.
    emit picker->activated(2);
    EXPECT_EQ(label(live().inputID), "B");

    // A new input joins the list; a source that is no input selects nothing.
    addPlain("D");
    EXPECT_EQ(picker->itemText(4), "D");
    EXPECT_EQ(picker->currentText(), "B");
    SceneList list = mixer->scenes();
    // A fresh id matches no input. The picker must then show index -1 and not row 0, which would
    // claim that the scene has no source at all.
    list[0].inputID = QUuid::createUuid();
    mixer->setScenes(list);
    EXPECT_EQ(picker->currentIndex(), -1);
}

TEST_F(SceneEditorTest, RecordCurrentOutputTakesProgramAndThePipLayout) {
    SceneEditor& e = open();
    EXPECT_EQ(e.pipSummaryLabel()->text(),
              "No PIP layout recorded — recalling this scene leaves PIPs as they are");

    // Preview followed by a cut puts C on Program, the output that the record button reads.
    mixer->setPreviewInputID(optId("C"));
    mixer->cut();
    QTest::mouseClick(e.recordButton(), Qt::LeftButton);
    EXPECT_EQ(e.sourcePicker()->currentText(), "C");
    EXPECT_EQ(e.pipSummaryLabel()->text(), "PIP layout recorded — all PIPs off");

    PictureInPictureList layout = mixer->pictureInPictures();
    // Slot 2 is written below, so the list must have at least three entries. Slots 0 and 2 are
    // switched on, leaving a gap, and the second recording replaces the first: the summary goes
    // from all off to 2 PIPs on.
    ASSERT_GE(layout.size(), 3u);
    layout[0].isEnabled = true;
    layout[0].inputID = id("A");
    layout[2].isEnabled = true;
    layout[2].inputID = id("B");
    mixer->setPictureInPictures(layout);
    QTest::mouseClick(e.recordButton(), Qt::LeftButton);
    EXPECT_EQ(e.pipSummaryLabel()->text(), "PIP layout recorded — 2 PIPs on");

    // An empty Program records an absent source.
    mixer->setProgramInputID(std::nullopt);
    QTest::mouseClick(e.recordButton(), Qt::LeftButton);
    EXPECT_EQ(e.sourcePicker()->currentText(), "No source");
}

// Walks the button through its whole cycle: learn, cancel, learn again, bind by a received note,
// unbind. The text is read straight after each step, so the editor has to follow the change
// notifications of the MIDI fake.
TEST_F(SceneEditorTest, MIDIButtonLearnsCancelsBindsAndUnbinds) {
    SceneEditor& e = open();
    SceneEditorButton* button = e.midiButton();
    EXPECT_EQ(button->text(), "MIDI learn");

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QString::fromUtf8("Waiting\u2026"));
    EXPECT_EQ(button->background(), ConsolePalette::accentPurple());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), "MIDI learn");
    EXPECT_FALSE(midi.learning.has_value());

    QTest::mouseClick(button, Qt::LeftButton);
    midi.receive(60);
    EXPECT_EQ(button->text(), "MIDI bound");
    EXPECT_EQ(button->background(), ConsolePalette::accentGreen());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), "MIDI learn");
    EXPECT_TRUE(midi.bindings.empty());
}

TEST_F(SceneEditorTest, DeleteRemovesTheTriggerAndTheSceneAndClearsTheLitScene) {
    // A second scene with its own trigger shows that the delete is limited to the edited scene:
    // its binding and the scene itself must both remain.
    const QUuid other = mixer->addScene();
    midi.bindings[sceneID] = 60;
    midi.bindings[other] = 61;
    SceneList list = mixer->scenes();
    list[0].inputID = optId("A");
    list[0].fadeDuration = 0;
    mixer->setScenes(list);
    mixer->recallScene(sceneID);
    // The recalled scene is checked as active only after the scheduler's queue has run; without a
    // lit scene to begin with, the final activeSceneID check would prove nothing.
    scheduler.runPending();
    ASSERT_EQ(mixer->activeSceneID(), sceneID);

    SceneEditor& e = open();
    QTest::mouseClick(e.deleteButton(), Qt::LeftButton);
    EXPECT_FALSE(mixer->scene(sceneID).has_value());
    EXPECT_EQ(midi.bindings.count(sceneID), 0u);
    EXPECT_EQ(midi.bindings.count(other), 1u);
    EXPECT_FALSE(mixer->activeSceneID().has_value());
    ASSERT_EQ(mixer->scenes().size(), 1u);
}

TEST_F(SceneEditorTest, EditsAfterTheSceneWentAreDroppedAndReadsFallBackToTheChipCopy) {
    SceneEditor& e = open();
    mixer->deleteScene(sceneID);
    // Taken after the deletion, so any edit that brought the scene back or touched another one
    // would show up as a difference.
    const SceneList before = mixer->scenes();
    e.nameField()->setFocus();
    QTest::keyClicks(e.nameField(), "x");
    EXPECT_EQ(mixer->scenes(), before);
    EXPECT_EQ(e.scene(), chipCopy);
    QTest::mouseClick(e.recordButton(), Qt::LeftButton);  // an id no scene has: ignored
    EXPECT_EQ(mixer->scenes(), before);
}

TEST_F(SceneEditorTest, TheKeyingSectionEditsTheScenesKey) {
    std::function<ChromaKeyConfig()> read;
    std::function<void(const ChromaKeyConfig&)> write;
    // Built by hand because open() passes an empty factory. This one keeps the two functions the
    // editor hands over, which are the keying section's only way to the scene, and returns a bare
    // widget in place of a real section.
    editor = std::make_unique<SceneEditor>(
        *mixer, &midi, liveSceneBinding(*mixer, [this] { return chipCopy; }),
        [&](auto r, auto w, QWidget* parent) {
            read = r;
            write = w;
            return new QWidget(parent);
        });
    // Stops the test if the factory was not used, since `read` and `write` would still be empty
    // and calling an empty std::function throws.
    ASSERT_NE(editor->keyingEditor(), nullptr);
    ChromaKeyConfig key = read();
    EXPECT_FALSE(key.isEnabled);
    key.isEnabled = true;
    write(key);
    EXPECT_TRUE(live().keying.isEnabled);
    // Writing the key must change only the key; 0.5 is the fade of a new scene.
    EXPECT_EQ(live().fadeDuration, 0.5);
}

TEST_F(SceneEditorTest, TheWheelChangesTheSourceOrTheFadeOnlyOnceTheOperatorHoldsIt) {
    ConsoleFocusRules rules;
    SceneEditor& e = open();
    // Changing the window flags hides a widget that open() has already shown, so it has to be
    // shown again before it can take focus.
    e.setWindowFlags(Qt::Popup);  // as the scene chip shows it
    ASSERT_TRUE(showActive(e));
    // Each entry pairs a control with a reader of the value stored in the mixer, so the check
    // concerns the scene itself and not just the position of the control.
    expectWheelChangesOnlyHeldControls(
        nullptr, {
                     {"source", e.sourcePicker(), [this] { return label(live().inputID); }},
                     {"fade", e.fadeSlider(), [this] { return QString::number(live().fadeDuration); }},
                 });
}

} // namespace
} // namespace kalmo::test
