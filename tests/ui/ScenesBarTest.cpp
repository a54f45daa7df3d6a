/*
 * Tests the row of scene chips, from the rules for one chip's look to a shown bar that follows a
 * mixer's scene list. Tests change the mixer or click into a chip, and then compare the chips, the
 * mixer and in one case the painted pixels. Two kinds of work finish late: a recall lights its
 * scene once the scheduler's pending work has run, and removed widgets go with the deferred
 * deletes, so the tests run those queues before checking.
 */
#include "ui/SceneFakes.h"
#include "ui/main/SceneAddButton.h"
#include "ui/main/SceneChip.h"
#include "ui/main/SceneChipLook.h"
#include "ui/main/SceneEditor.h"
#include "ui/main/ScenesBarView.h"
#include "ui/style/ConsolePalette.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QLineEdit>
#include <QTest>

namespace kalmo::test {
namespace {

QColor opacity(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// Ids are random, so the source matches no real input; the look depends only on whether a source
// is set, not on which one.
MixerScene sceneNamed(const QString& name, bool hasSource, bool keyed) {
    MixerScene s;
    s.id = QUuid::createUuid();
    s.name = name;
    if (hasSource) s.inputID = QUuid::createUuid();
    s.keying.isEnabled = keyed;
    return s;
}

// The active flag sets the background and the gear. A missing source dims the name, disables it
// and replaces the help text, whether or not the chip is lit. The keyed symbol needs both keyed
// and active, while an idle keyed scene with a source says so only in its help text.
TEST(SceneChipLook, EveryStateOfAChip) {
    const QColor dim = opacity(ConsolePalette::secondaryText(), 0.35);
    const QColor gearIdle = opacity(ConsolePalette::secondaryText(), 0.6);
    const QColor gearLit = opacity(Qt::white, 0.6);
    struct Case {
        const char* what;
        bool hasSource, keyed, active;
        QColor background, name, gear;
        bool keyedSymbol, enabled;
        QString help;
    };
    const Case cases[] = {
        {"no source", false, false, false, ConsolePalette::insetBackground(), dim, gearIdle, false,
         false, "Wide has no source yet — click the gear to set one"},
        {"no source, keyed", false, true, false, ConsolePalette::insetBackground(), dim, gearIdle,
         false, false, "Wide has no source yet — click the gear to set one"},
        {"source, idle", true, false, false, ConsolePalette::insetBackground(),
         ConsolePalette::secondaryText(), gearIdle, false, true, "Recall Wide"},
        {"source, idle, keyed", true, true, false, ConsolePalette::insetBackground(),
         ConsolePalette::secondaryText(), gearIdle, false, true, "Recall Wide (keyed)"},
        {"source, lit", true, false, true, ConsolePalette::accentGreen(), Qt::white, gearLit, false,
         true, "Recall Wide"},
        {"source, lit, keyed", true, true, true, ConsolePalette::accentGreen(), Qt::white, gearLit,
         true, true, "Recall Wide (keyed)"},
        {"no source, lit, keyed", false, true, true, ConsolePalette::accentGreen(), dim, gearLit,
         true, false, "Wide has no source yet — click the gear to set one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MixerScene scene = sceneNamed("Wide", c.hasSource, c.keyed);
        // An inactive case passes the id of some other scene, not an empty one, so the look has to
        // compare ids and cannot just test that a scene is active.
        const SceneChipLook look =
            sceneChipLook(scene, c.active ? std::optional(scene.id) : std::optional(QUuid::createUuid()));
        EXPECT_EQ(look.isActive, c.active);
        EXPECT_EQ(look.background, c.background);
        EXPECT_EQ(look.nameColour, c.name);
        EXPECT_EQ(look.gearColour, c.gear);
        EXPECT_EQ(look.showsKeyedSymbol, c.keyedSymbol);
        EXPECT_EQ(look.nameEnabled, c.enabled);
        EXPECT_EQ(look.nameHelp, c.help);
    }
    // No scene recalled: no chip is lit.
    EXPECT_FALSE(sceneChipLook(sceneNamed("Wide", true, true), std::nullopt).isActive);
}

// Shows a real bar over a mixer with inputs A and B and no scenes, so chips appear only through
// changes made after the bar was built.
class ScenesBar : public MixerFixture {
protected:
    ScenesBar() {
        addPlainInputs(2);
        bar = std::make_unique<ScenesBarView>(*mixer, &midi);
        bar->resize(600, ScenesBarView::barHeight);
        bar->show();
        // Lets the show and layout events run, since the clicks aim at positions inside laid-out
        // widgets.
        QCoreApplication::processEvents();
    }
    // A scene with input `input` (none for "") and the given fade.
    QUuid addScene(const QString& name, const QString& input, double fade = 0) {
        // The mixer appends the new scene, so back() is the one to fill in. Source and fade are
        // written through a second setScenes, which means the bar sees an add followed by an edit.
        const QUuid sid = mixer->addScene(name);
        SceneList list = mixer->scenes();
        list.back().inputID = input.isEmpty() ? OptionalId() : optId(input);
        list.back().fadeDuration = fade;
        mixer->setScenes(list);
        return sid;
    }
    void click(SceneChip* chip, const QRect& area) {
        // One chip widget holds both the name and the gear, so the point of the click decides
        // which of them is hit.
        QTest::mouseClick(chip, Qt::LeftButton, {}, area.center());
    }
    // Reads the chips and not the mixer, so comparisons cover what the bar shows and in which
    // order.
    std::vector<QString> chipNames() const {
        std::vector<QString> names;
        for (SceneChip* chip : bar->chips()) names.push_back(chip->scene().name);
        return names;
    }

    // Must outlive `bar`, which is given a pointer to it; being declared first, it is destroyed
    // last.
    FakeSceneMIDI midi;
    std::unique_ptr<ScenesBarView> bar;
};

TEST_F(ScenesBar, EmptyListShowsOnlyTheTitleAndTheAddButton) {
    EXPECT_TRUE(bar->chips().empty());
    EXPECT_EQ(bar->title()->text(), "SCENES");
    EXPECT_TRUE(bar->addButton()->isVisible());
    EXPECT_EQ(bar->addButton()->toolTip(), "Add a scene");
    EXPECT_EQ(bar->height(), 44);
}

TEST_F(ScenesBar, AddButtonAppendsAChipNamedAfterTheCount) {
    addScene("Opening", "A");
    addScene("Wide", "B");
    addScene("Close", "");
    // Three scenes exist, so the new one is named with 3 + 1, whatever the others are called.
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    EXPECT_EQ(chipNames(), (std::vector<QString>{"Opening", "Wide", "Close", "Scene 4"}));
    EXPECT_FALSE(mixer->scenes().back().inputID.has_value());

    // Two scenes, the first deleted: the count names the next one, even when the name
    // is taken already.
    for (int i = 0; i < 4; ++i) mixer->deleteScene(mixer->scenes()[0].id);
    // From an empty list the two clicks give Scene 1 and Scene 2. Deleting the first leaves a
    // single scene, so the next click counts 1 + 1 and adds a second Scene 2. Names are not
    // unique; chips are told apart by id.
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    mixer->deleteScene(mixer->scenes()[0].id);
    flushDeletes();
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    EXPECT_EQ(chipNames(), (std::vector<QString>{"Scene 2", "Scene 2"}));
}

TEST_F(ScenesBar, ChipsFollowTheOrderAndKeepTheirWidgetAcrossEdits) {
    const QUuid one = addScene("One", "A");
    const QUuid two = addScene("Two", "B");
    SceneChip* first = bar->chip(one);
    SceneList list = mixer->scenes();
    // After the swap index 1 holds scene `one`, so the rename below and the move hit the same
    // scene in one update.
    std::swap(list[0], list[1]);
    list[1].name = "Uno";
    mixer->setScenes(list);
    EXPECT_EQ(chipNames(), (std::vector<QString>{"Two", "Uno"}));
    // Comparing pointers proves that the chip was matched by id and reused. A rebuilt chip would
    // take its open editor down with it.
    EXPECT_EQ(bar->chip(one), first);
    EXPECT_EQ(bar->chips()[0], bar->chip(two));
}

TEST_F(ScenesBar, NameRecallsAndTheChipLightsUntilTheNextTake) {
    const QUuid sid = addScene("Wide", "B");
    SceneChip* chip = bar->chip(sid);
    click(chip, chip->nameArea());
    // Program is checked before the scheduler runs and the lit scene after it, as the take itself
    // is immediate but the scene is marked active later.
    EXPECT_EQ(label(mixer->programInputID()), "B");  // a cut: the scene's fade is 0
    scheduler.runPending();
    EXPECT_EQ(mixer->activeSceneID(), sid);
    EXPECT_TRUE(chip->look().isActive);

    // A take made outside the scenes must clear the active scene, and the chip has to go dark
    // without being clicked.
    mixer->setPreviewInputID(optId("A"));
    mixer->cut();
    EXPECT_FALSE(mixer->activeSceneID().has_value());
    EXPECT_FALSE(chip->look().isActive);
}

TEST_F(ScenesBar, ASceneWithoutSourceIgnoresItsNameButItsGearOpensTheEditor) {
    const QUuid sid = addScene("Empty", "");
    SceneChip* chip = bar->chip(sid);
    click(chip, chip->nameArea());
    // Runs whatever the click might have queued, so a late recall could not slip past the two
    // checks below.
    scheduler.runPending();
    EXPECT_FALSE(mixer->programInputID().has_value());
    EXPECT_FALSE(mixer->activeSceneID().has_value());

    click(chip, chip->gearArea());
    ASSERT_TRUE(chip->isShowingEditor());
    EXPECT_EQ(chip->editor()->scene().id, sid);
    chip->closeEditor();
    EXPECT_FALSE(chip->isShowingEditor());
}

TEST_F(ScenesBar, ChipPixelsShowTheLitAndIdleLooks) {
    const QUuid lit = addScene("Lit", "A");
    const QUuid idle = addScene("Idle", "B");
    mixer->recallScene(lit);
    // The chip lights only after the pending work has run, and the grab is taken once the
    // resulting events have been handled.
    scheduler.runPending();
    QCoreApplication::processEvents();
    const QImage image = bar->grab().toImage();
    auto colourInside = [&](SceneChip* chip) {
        // Left padding of the name, halfway down: nothing but the fill.
        const QPoint at = chip->mapTo(bar.get(), QPoint(4, chip->height() / 2));
        return image.pixelColor(at).rgb();
    };
    EXPECT_EQ(colourInside(bar->chip(lit)), ConsolePalette::accentGreen().rgb());
    EXPECT_EQ(colourInside(bar->chip(idle)), ConsolePalette::insetBackground().rgb());
    // Near the top right corner no chip is drawn, so this point shows the bar's own background.
    EXPECT_EQ(image.pixelColor(bar->width() - 2, 2).rgb(), ConsolePalette::windowBackground().rgb());
}

TEST_F(ScenesBar, RenamingInTheEditorChangesTheChipAtEveryKeystroke) {
    const QUuid sid = addScene("Wide", "A");
    SceneChip* chip = bar->chip(sid);
    chip->openEditor();
    QLineEdit* field = chip->editor()->nameField();
    // Selecting all first lets a single Backspace empty the field. The empty name must reach the
    // scene as it is, with no default put in its place.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(chip->scene().name, "");
    QTest::keyClicks(field, "Tw");
    EXPECT_EQ(chip->scene().name, "Tw");
    EXPECT_EQ(mixer->scene(sid)->name, "Tw");
    // Each keystroke goes to the mixer and comes back to the bar as a changed list. The chip, the
    // popover and the field's text have to survive that round trip, or typing would stop after one
    // letter.
    EXPECT_EQ(bar->chip(sid), chip);
    EXPECT_TRUE(chip->isShowingEditor());
    EXPECT_EQ(field->text(), "Tw");
}

TEST_F(ScenesBar, DeletingFromTheEditorRemovesTheChipAndItsPopover) {
    const QUuid keep = addScene("Keep", "A");
    const QUuid gone = addScene("Gone", "B");
    SceneChip* chip = bar->chip(gone);
    chip->openEditor();
    // QPointer turns null when its object is destroyed, so the checks below can tell a widget that
    // is gone from one that is merely hidden.
    QPointer<SceneEditor> editor = chip->editor();
    QPointer<SceneChip> watched = chip;
    QTest::mouseClick(editor->deleteButton(), Qt::LeftButton);
    // The clicked button sits inside the editor being removed, so destruction waits for a deferred
    // delete; this runs it.
    flushDeletes();
    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(watched.isNull());
    ASSERT_EQ(bar->chips().size(), 1u);
    EXPECT_EQ(bar->chips()[0]->scene().id, keep);
}

TEST_F(ScenesBar, ChoosingNoSourceInTheEditorDisablesTheChipAtOnce) {
    const QUuid sid = addScene("Wide", "A");
    SceneChip* chip = bar->chip(sid);
    chip->openEditor();
    QComboBox* picker = chip->editor()->sourcePicker();
    EXPECT_EQ(picker->currentText(), "A");
    // Row 0 is No source. Picking it clears the scene's input, and the chip must drop its enabled
    // name while the editor is still open.
    emit picker->activated(0);
    EXPECT_FALSE(chip->scene().inputID.has_value());
    EXPECT_FALSE(chip->look().nameEnabled);
}

TEST_F(ScenesBar, TheRowScrollsWhenTheChipsDoNotFit) {
    for (int i = 0; i < 12; ++i) addScene(QStringLiteral("A rather long scene name %1").arg(i), "A");
    // The scroll range is known only after the new chips have been laid out.
    QCoreApplication::processEvents();
    QScrollBar* scroll = bar->scrollArea()->horizontalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    const QPoint titleAt = bar->title()->pos();
    // A plain vertical wheel step, 120 units downwards, must move the row sideways, as most mice
    // have no horizontal wheel.
    QWheelEvent wheel(QPointF(10, 10), bar->scrollArea()->viewport()->mapToGlobal(QPoint(10, 10)),
                      QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(bar->scrollArea()->viewport(), &wheel);
    EXPECT_GT(scroll->value(), 0);
    // The title lies outside the scrolled content, so its position must not change.
    EXPECT_EQ(bar->title()->pos(), titleAt);
}

} // namespace
} // namespace kalmo::test
