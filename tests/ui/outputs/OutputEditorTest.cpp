/*
 * Checks the card that configures one output: its display menu, NDI and OMT switches, content
 * picker and the source or multiviewer editor below it. The pure rules for menu lines, button face
 * and opacity are tried first on plain data. The widget tests then act on a card and compare what
 * the mixer or screen controller stored with what the card shows, and also change those two
 * directly to see the card follow. Cards are built for various output numbers, so an entry written
 * under the wrong output would show.
 */
#include "OutputsTestSupport.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/outputs/MultiviewerEditor.h"
#include "ui/outputs/OutputEditor.h"
#include "ui/outputs/OutputSettingsRules.h"
#include "ui/outputs/OutputSourcePickerView.h"
#include "ui/style/SegmentedPicker.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class OutputEditorTest : public OutputsFixture {
protected:
    // The editor keeps working against the fixture's mixer and controller, so a test may hold
    // several at once, and they see each other's changes through those shared objects.
    std::unique_ptr<OutputEditor> makeEditor(qint64 n) {
        return std::make_unique<OutputEditor>(n, *mixer, screens, controller);
    }
    // Symbol name and button text in one string, for example "tv.fill Screen", so that a mismatch
    // between the two fails a single comparison.
    static QString face(const OutputEditor& e) { return e.displaySymbol() + " " + e.displayButton()->text(); }
};

} // namespace

TEST(OutputSettingsRules, DisplayMenuMarksTheAssignedDisplayOnly) {
    // Ids 7 and 9 stand for displays D and E; the assignments below refer to displays by these
    // ids.
    const ScreenOptionList two{{7, "D", QRect(0, 0, 10, 10)}, {9, "E", QRect(10, 0, 10, 10)}};
    // Puts "(off)" after the title, while the menuLines helper used on real menus puts it in
    // front.
    const auto lines = [](const std::vector<DisplayMenuItem>& items) {
        QStringList out;
        for (const auto& i : items) out << (i.checked ? "[x] " : "") + i.title + (i.enabled ? "" : " (off)");
        return out;
    };
    struct Case {
        const char* name;
        ScreenOptionList screens;
        // Maps output number to display id. The rules are asked about output 1, so {{2, 7}} counts
        // as no display for it.
        ScreenAssignment assignment;
        QStringList menu;
        DisplayMenuFace face;
        double opacity;
    };
    // The face depends on whether the output has an entry, not on whether that display is
    // connected: id 44 matches neither 7 nor 9, so no line is checked, yet the face is still
    // "Screen".
    const DisplayMenuFace on{"tv.fill", "Screen"}, off{"tv", "Off"};
    const Case cases[] = {
        {"no display", two, {{2, 7}}, {"[x] None", "D", "E"}, off, 0.5},
        {"on E", two, {{1, 9}, {2, 7}}, {"None", "D", "[x] E"}, on, 1.0},
        {"unplugged display", two, {{1, 44}}, {"None", "D", "E"}, on, 1.0},
        {"no displays at all", {}, {}, {"[x] None", "No displays found (off)"}, off, 0.5},
        {"unplugged, none connected", {}, {{1, 7}}, {"None", "No displays found (off)"}, on, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lines(displayMenuItems(c.screens, c.assignment, 1)), c.menu) << c.name;
        EXPECT_EQ(displayMenuFace(c.assignment, 1), c.face) << c.name;
        // Exact comparison of doubles works here because 0.5 and 1.0 have exact binary forms.
        EXPECT_EQ(outputCardOpacity(c.assignment, 1), c.opacity) << c.name;
    }
}

TEST_F(OutputEditorTest, AnOutputWithoutEntriesShowsTheDefaults) {
    auto editor = makeEditor(3);
    EXPECT_EQ(editor->titleLabel()->text(), "OUTPUT 3");
    EXPECT_FALSE(editor->ndiSwitch()->isChecked());
    EXPECT_FALSE(editor->omtSwitch()->isChecked());
    EXPECT_EQ(face(*editor), "tv Off");
    EXPECT_EQ(editor->cardOpacity(), 0.5);
    EXPECT_EQ(editor->contentPicker()->currentText(), "Program");
    // The card is never shown, so isVisible() would be false for all its children. isHidden()
    // reports whether a child itself was hidden, which is what the card controls.
    EXPECT_FALSE(editor->sourcePicker()->isHidden());
    EXPECT_TRUE(editor->multiviewerEditor()->isHidden());
    EXPECT_EQ(editor->sourcePicker()->text(), "Program");
    EXPECT_TRUE(editor->ndiCaptionLabel()->isHidden());
    EXPECT_TRUE(editor->omtCaptionLabel()->isHidden());
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"[x] None", "D", "E"}));
    // The defaults come from missing entries. Had building the card stored them, these maps would
    // no longer be empty.
    EXPECT_TRUE(mixer->outputNDIEnabled().empty() && mixer->outputContentModes().empty()) << "showing writes nothing";
    EXPECT_TRUE(controller.screenForOutput().empty());
}

TEST_F(OutputEditorTest, ChoosingADisplayOpensTheWindowAndNoneUndoesIt) {
    auto editor = makeEditor(2);
    // A second card on the same controller shows whether a change to output 2 leaks into output 4.
    auto other = makeEditor(4);
    menuAction(editor->displayMenu(), "E")->trigger();
    EXPECT_EQ(controller.screenForOutput(), (ScreenAssignment{{2, E}}));
    EXPECT_EQ(openWindows(), (std::map<qint64, QString>{{2, "E"}}));
    EXPECT_EQ(face(*editor), "tv.fill Screen");
    EXPECT_EQ(editor->cardOpacity(), 1.0);
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"None", "D", "[x] E"}));
    EXPECT_EQ(face(*other), "tv Off") << "another output's card is untouched";

    menuAction(other->displayMenu(), "E")->trigger();
    EXPECT_EQ(openWindows(), (std::map<qint64, QString>{{2, "E"}, {4, "E"}})) << "two outputs may share a display";

    // Output 2 moves from E to D while output 4 stays on E, so choosing a display replaces that
    // output's own entry and window alone.
    menuAction(editor->displayMenu(), "D")->trigger();
    EXPECT_EQ(openWindows(), (std::map<qint64, QString>{{2, "D"}, {4, "E"}}));
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"None", "[x] D", "E"}));

    menuAction(editor->displayMenu(), "None")->trigger();
    EXPECT_EQ(controller.screenForOutput(), (ScreenAssignment{{4, E}})) << "the entry is removed";
    EXPECT_EQ(openWindows(), (std::map<qint64, QString>{{4, "E"}}));
    EXPECT_EQ(face(*editor), "tv Off");
    EXPECT_EQ(editor->cardOpacity(), 0.5);
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"[x] None", "D", "E"}));
}

TEST_F(OutputEditorTest, TheDisplayMenuFollowsTheDisplayListAndOutsideAssignments) {
    auto editor = makeEditor(1);
    // Set on the controller, not through the menu, so the card has to hear of it by itself.
    controller.setScreenForOutput({{1, D}});
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"None", "[x] D", "E"}));
    // Keeps the second display, E. The assignment to D survives the unplugging, so None stays
    // unchecked and the face stays on.
    displays.set({displays.list[1]});  // D unplugged
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"None", "E"})) << "no entry is checked";
    EXPECT_EQ(face(*editor), "tv.fill Screen");
    EXPECT_EQ(editor->cardOpacity(), 1.0);
    displays.set({});
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"None", "(off) No displays found"}));
    menuAction(editor->displayMenu(), "No displays found")->trigger();
    EXPECT_EQ(controller.screenForOutput(), (ScreenAssignment{{1, D}})) << "the inert line does nothing";
    // With the entry gone None is checked again, though there is still no display to choose.
    controller.clearAll();
    EXPECT_EQ(menuLines(editor->displayMenu()), (QStringList{"[x] None", "(off) No displays found"}));
}

TEST_F(OutputEditorTest, SwitchesWriteTheirEntryAndShowTheCaptions) {
    auto editor = makeEditor(2);
    editor->ndiSwitch()->click();
    EXPECT_EQ(mixer->outputNDIEnabled(), (OutputFlagMap{{2, true}}));
    EXPECT_FALSE(editor->ndiCaptionLabel()->isHidden());
    EXPECT_EQ(editor->ndiCaptionLabel()->text(), "Broadcasting as NDI source \u201CKalmo Output 2\u201D");
    // Opacity follows the display assignment alone; a running NDI source does not brighten the
    // card.
    EXPECT_EQ(editor->cardOpacity(), 0.5) << "published but without a display";

    editor->omtSwitch()->click();
    EXPECT_EQ(mixer->outputOMTEnabled(), (OutputFlagMap{{2, true}}));
    EXPECT_EQ(editor->omtCaptionLabel()->text(), "Broadcasting as OMT source \u201CKalmo Output 2\u201D");
    EXPECT_FALSE(editor->omtCaptionLabel()->isHidden());

    editor->ndiSwitch()->click();
    EXPECT_EQ(mixer->outputNDIEnabled(), (OutputFlagMap{{2, false}})) << "off is stored, not removed";
    EXPECT_TRUE(editor->ndiCaptionLabel()->isHidden());

    // A change made elsewhere shows at once.
    mixer->setOutputNDIEnabled({{2, true}, {5, true}});
    // The new map also turns on output 5; this card reads its own entry, 2.
    EXPECT_TRUE(editor->ndiSwitch()->isChecked());
    EXPECT_FALSE(editor->ndiCaptionLabel()->isHidden());
    // An empty map has no entry for output 2, which reads as off just like a stored false.
    mixer->setOutputOMTEnabled({});
    EXPECT_FALSE(editor->omtSwitch()->isChecked());
}

TEST_F(OutputEditorTest, TheContentPickerSwapsTheSourceEditorsAndKeepsBothSettings) {
    addPlainInputs(2);
    auto editor = makeEditor(5);
    // The clicks below aim at the centre of a segment's rectangle, so the card, which is never
    // shown, is given a size first.
    editor->resize(400, 400);
    // Routes B to output 5 before the switch to multiviewer, to see later that the hidden source
    // setting was not lost.
    menuAction(editor->sourcePicker()->sourceMenu(), "B")->trigger();

    QTest::mouseClick(editor->contentPicker(), Qt::LeftButton, {},
                      editor->contentPicker()->segmentRect(1).center());
    EXPECT_EQ(mixer->outputContentModes(), (ContentModeMap{{5, OutputContentMode::multiviewer}}));
    EXPECT_TRUE(editor->sourcePicker()->isHidden());
    EXPECT_FALSE(editor->multiviewerEditor()->isHidden());
    EXPECT_EQ(editor->multiviewerEditor()->rowCount(), 4) << "a layout never set shows 4 empty tiles";

    // Row 4, index 1: the first input after Empty, which is A. Until this edit the four tiles were
    // shown without having been set.
    editor->multiviewerEditor()->tilePicker(3)->setCurrentIndex(1);
    // An assertion, because at(5) on the next line would throw if the layout had been written
    // under another output.
    ASSERT_EQ(mixer->multiviewerConfigs().count(5), 1u) << "the layout is written under the output";
    EXPECT_EQ(mixer->multiviewerConfigs().at(5).tileInputIDs[3], id("A"));

    QTest::mouseClick(editor->contentPicker(), Qt::LeftButton, {},
                      editor->contentPicker()->segmentRect(0).center());
    EXPECT_EQ(mixer->outputContentModes().at(5), OutputContentMode::program);
    EXPECT_FALSE(editor->sourcePicker()->isHidden());
    EXPECT_EQ(editor->sourcePicker()->text(), "B") << "the routing was kept";
    EXPECT_EQ(mixer->multiviewerConfigs().at(5).tileInputIDs[3], id("A")) << "and so was the layout";

    // Changing the mode from outside must move the picker and swap the editors, as a click does.
    mixer->setOutputContentModes({{5, OutputContentMode::multiviewer}});
    EXPECT_EQ(editor->contentPicker()->currentText(), "Multiviewer");
    EXPECT_FALSE(editor->multiviewerEditor()->isHidden());
}
