/*
 * Checks the picture-in-picture settings at three levels: the height calculation alone, the slot
 * editors and their window over a real mixer, and the chroma key editor over a config held by the
 * test. Input goes in through the sliders, pickers and switches, and the result is read back from
 * the mixer's layout or from the stored config. Several tests also change the layout from outside,
 * because an open editor has to follow such changes without rewriting them. The last test turns
 * the wheel over a shown window, where scrolling must leave the slots alone.
 */
#include "mixer/MixerFakes.h"
#include "ui/OperatorInput.h"
#include "ui/overlays/ChromaKeyEditor.h"
#include "ui/overlays/PictureInPictureSettingsView.h"
#include "ui/overlays/PictureInPictureSlotEditor.h"
#include "ui/overlays/PictureInPictureWindowController.h"
#include "ui/overlays/ValueSliderRow.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ConsoleSwitch.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using Field = PictureInPictureSlotEditor::Field;

class PipSettings : public MixerFixture {
protected:
    // Slots count from 0 here, so PIP 1 is slot(0); an index past the last slot throws.
    const PictureInPictureConfig& slot(std::size_t i) const { return mixer->pictureInPictures().at(i); }
    // Changes one slot in a copy of the layout and hands the whole layout back to the mixer. No
    // editor takes part, so an open one sees it as a change made elsewhere.
    void edit(std::size_t i, const std::function<void(PictureInPictureConfig&)>& change) {
        auto layout = mixer->pictureInPictures();
        change(layout.at(i));
        mixer->setPictureInPictures(layout);
    }
    // Picks the entry of `picker` whose label is `text`, as the operator does.
    static void pick(QComboBox* picker, const QString& text) {
        // findText() gives -1 for a missing label. The assertion then leaves only this helper, and
        // the calling test goes on with the old choice.
        const int i = picker->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        picker->setCurrentIndex(i);
        // setCurrentIndex() alone does not emit activated(), which Qt keeps for choices made by
        // the user.
        emit picker->activated(i);
    }
    // The fields of a slot other than `skip`, to see that one write touched one field.
    static PictureInPictureConfig without(PictureInPictureConfig s, Field skip) {
        // Overwrites the field in a by-value copy with -1, which lies outside every slider's
        // range. Two slots treated this way are equal exactly when all their other fields are.
        PictureInPictureSlotEditor::field(s, skip) = -1;
        return s;
    }
};

} // namespace

// Width and height are fractions of the canvas. On a 16:9 canvas equal fractions already make a
// 16:9 area; on the dual canvas, twice as wide for its height, the height fraction has to be
// double the width.
TEST(PipHeightFit, CoversA16By9AreaOfTheCanvas) {
    struct Case {
        double width;
        CanvasMode canvas;
        double height;
    };
    // On dual4k 0.28 gives 0.56 and 0.5 gives exactly 1.0. A width of 0.6 would need 1.2 and is
    // held at 1.0, while 0.02 gives 0.04 and is raised to the smallest height, 0.05.
    const Case cases[] = {
        {0.28, CanvasMode::hd, 0.28},    {0.28, CanvasMode::uhd, 0.28}, {0.28, CanvasMode::dual4k, 0.56},
        {0.6, CanvasMode::dual4k, 1.0},  {1.0, CanvasMode::hd, 1.0},    {0.02, CanvasMode::hd, 0.05},
        {0.02, CanvasMode::dual4k, 0.05}, {0.5, CanvasMode::dual4k, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PictureInPictureSlotEditor::fittedHeight(c.width, c.canvas), c.height)
            << c.width << " " << toRaw(c.canvas).toStdString();
}

TEST_F(PipSettings, ACardShowsItsSlotAndItsDetailsOnlyWhileOn) {
    addPlainInputs(2);
    PictureInPictureSettingsView view(*mixer, [] {});
    ASSERT_EQ(view.slotEditors().size(), 5u);
    PictureInPictureSlotEditor* card = view.slotEditors()[2];
    EXPECT_EQ(card->title()->text(), "PIP 3");
    QStringList entries;
    for (int i = 0; i < card->sourcePicker()->count(); ++i) entries << card->sourcePicker()->itemText(i);
    EXPECT_EQ(entries, (QStringList{"No source", "A", "B"}));
    // The view is never shown, so isVisible() would be false for every child. isHidden() tells
    // whether the card itself has hidden its details.
    EXPECT_TRUE(card->details()->isHidden());
    EXPECT_EQ(view.doneButton()->title(), "Done");
    EXPECT_TRUE(view.doneButton()->isActive());

    card->enabledSwitch()->click();
    EXPECT_TRUE(slot(2).isEnabled);
    EXPECT_FALSE(card->details()->isHidden());
    // The card follows changes made elsewhere.
    edit(2, [](PictureInPictureConfig& s) {
        s.centerX = 0.33;
        s.cropLeft = 0.25;
    });
    EXPECT_EQ(card->row(Field::centerX)->valueLabel()->text(), "0.33");
    EXPECT_EQ(card->row(Field::cropLeft)->valueLabel()->text(), "0.25");
    // Off again: the details hide, the values stay in the slot.
    card->enabledSwitch()->click();
    EXPECT_TRUE(card->details()->isHidden());
    // Read from the mixer, as switching a slot off must not reset what was set while it was on.
    EXPECT_EQ(slot(2).centerX, 0.33);
}

TEST_F(PipSettings, EverySliderWritesItsOwnFieldWithinItsRange) {
    addPlainInputs(1);
    edit(0, [](PictureInPictureConfig& s) { s.isEnabled = true; });
    PictureInPictureSlotEditor card(*mixer, 0);
    struct Case {
        Field field;
        double minimum, maximum;
        const char* title;
    };
    // The crops end at 0.49 so that two opposite ones never meet: 0.49 and 0.49 still leave 0.02
    // of the picture. Width and height start at 0.05, so an area cannot shrink to nothing.
    const Case cases[] = {
        {Field::centerX, 0, 1, "X"},           {Field::centerY, 0, 1, "Y"},
        {Field::width, 0.05, 1, "Width"},      {Field::height, 0.05, 1, "Height"},
        {Field::cropLeft, 0, 0.49, "Left"},    {Field::cropRight, 0, 0.49, "Right"},
        {Field::cropTop, 0, 0.49, "Top"},      {Field::cropBottom, 0, 0.49, "Bottom"},
    };
    for (const Case& c : cases) {
        ValueSliderRow* row = card.row(c.field);
        EXPECT_EQ(row->label()->text(), c.title);
        EXPECT_EQ(row->minimum(), c.minimum);
        EXPECT_EQ(row->maximum(), c.maximum);
        // Taken anew on each pass, because the pass before has left its own field at the minimum.
        const PictureInPictureConfig before = slot(0);
        // 0.3 lies inside all eight ranges, so it must arrive unclamped whichever field is being
        // tried.
        row->moveTo(0.3);
        EXPECT_DOUBLE_EQ(PictureInPictureSlotEditor::value(slot(0), c.field), 0.3)
            << c.title;
        // The field under test is masked on both sides, so a difference can only come from another
        // one.
        EXPECT_EQ(without(slot(0), c.field), without(before, c.field)) << c.title << " wrote another field";
        // The slider stops at its range's ends.
        row->moveTo(2.0);
        EXPECT_DOUBLE_EQ(PictureInPictureSlotEditor::value(slot(0), c.field),
                         c.maximum)
            << c.title;
        row->moveTo(-1.0);
        EXPECT_DOUBLE_EQ(PictureInPictureSlotEditor::value(slot(0), c.field),
                         c.minimum)
            << c.title;
    }
    // None of the writes above may start a transition, or the picture would lag behind the slider.
    EXPECT_EQ(mixer->pipTransitionStartTime(), std::nullopt) << "changes show at once";
}

TEST_F(PipSettings, ChoosingASourceFitsTheHeightButChangesFromElsewhereKeepTheirs) {
    addPlainInputs(3);
    mixer->setCanvasMode(CanvasMode::dual4k);
    // The height of 0.2 does not match the width on this canvas, so that a fit shows: 0.28 doubled
    // is 0.56.
    edit(0, [](PictureInPictureConfig& s) {
        s.isEnabled = true;
        s.width = 0.28;
        s.height = 0.2;
    });
    PictureInPictureSlotEditor card(*mixer, 0);
    pick(card.sourcePicker(), "A");
    EXPECT_EQ(slot(0).inputID, id("A"));
    EXPECT_DOUBLE_EQ(slot(0).height, 0.56);
    EXPECT_EQ(slot(0).width, 0.28);

    // "No source" keeps the size.
    edit(0, [](PictureInPictureConfig& s) { s.height = 0.3; });
    // 0.3 is not the fitted height either. Had this choice run the fit, the slot would be back at
    // 0.56.
    pick(card.sourcePicker(), "No source");
    EXPECT_FALSE(slot(0).inputID);
    EXPECT_EQ(slot(0).height, 0.3);

    // A scene recall brings another source with its own height: it stays, window open or not.
    auto layout = mixer->pictureInPictures();
    layout[0].inputID = id("B");
    layout[0].height = 0.4;
    // The new scene is the only one, hence scenes[0] below. Its contents are replaced in a copy of
    // the list, which is then set as a whole before the recall.
    const QUuid scene = mixer->addScene(QStringLiteral("Guest"));
    auto scenes = mixer->scenes();
    scenes[0].inputID = id("A");
    scenes[0].pictureInPictures = layout;
    mixer->setScenes(scenes);
    mixer->recallScene(scene);
    // Gives a transition begun by the recall ample virtual time to end before the slot is read.
    scheduler.advance(5.0);
    ASSERT_EQ(slot(0).inputID, id("B"));
    // The editor is open and sees the source change to B, yet it must not fit the height. Only a
    // choice made in its own picker does that.
    EXPECT_EQ(slot(0).height, 0.4);
    EXPECT_EQ(card.sourcePicker()->currentText(), "B");

    // Other writers (a lower third, PIP Mix) keep the height too.
    mixer->showPIP(1, id("C"), 0.0);
    EXPECT_EQ(slot(0).height, 0.4);
}

TEST_F(PipSettings, TheWindowIsOneAndComesBackFresh) {
    addPlainInputs(1);
    PictureInPictureWindowController controller;
    controller.show();
    EXPECT_EQ(controller.window(), nullptr) << "no show, no window";
    controller.setMixer(mixer.get());
    controller.show();
    // A QPointer turns null when its widget is destroyed, which is how the check after Done can
    // tell a deleted window from a hidden one.
    QPointer<QWidget> first = controller.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Picture in Picture");
    EXPECT_EQ(first->size(), QSize(480, 700));
    controller.show();
    EXPECT_EQ(controller.window(), first.data()) << "a second show brings the same window";

    // Done closes it and drops it with its views.
    auto* view = first->findChild<PictureInPictureSettingsView*>();
    ASSERT_TRUE(view);
    view->doneButton()->click();
    // The window is released with a deferred delete, which has to be delivered by hand in a test
    // without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(controller.window(), nullptr);

    // Made while no window exists, so the next one can show it only by reading the mixer when it
    // is built.
    edit(0, [&](PictureInPictureConfig& s) {
        s.isEnabled = true;
        s.inputID = id("A");
    });
    controller.show();
    ASSERT_TRUE(controller.window());
    auto* card = controller.window()->findChild<PictureInPictureSettingsView*>()->slotEditors()[0];
    EXPECT_EQ(card->sourcePicker()->currentText(), "A");
    EXPECT_FALSE(card->details()->isHidden());
}

TEST(ChromaKeyEditorTest, EachSliderWritesOneFieldAndTheSwitchKeepsTheRest) {
    ChromaKeyConfig stored;
    int writes = 0;
    // The editor reads the config through the first function and writes it through the second, so
    // `stored` is the one place where the result can be checked and `writes` counts the saves.
    ChromaKeyEditor editor([&] { return stored; },
                           [&](const ChromaKeyConfig& k) {
                               stored = k;
                               ++writes;
                           });
    EXPECT_TRUE(editor.details()->isHidden()) << "while off only the switch and the title";
    EXPECT_TRUE(editor.colorWell()->isHidden());
    EXPECT_EQ(editor.title()->text(), "KEYING");
    editor.enabledSwitch()->click();
    EXPECT_TRUE(stored.isEnabled);
    EXPECT_FALSE(editor.details()->isHidden());
    EXPECT_FALSE(editor.colorWell()->isHidden());

    struct Case {
        ChromaKeyEditor::Amount amount;
        const char* title;
        const char* shown;  // the default value as shown
    };
    const Case cases[] = {
        {ChromaKeyEditor::Amount::tolerance, "Tolerance", "0.28"},
        {ChromaKeyEditor::Amount::edgeSoftness, "Softness", "0.12"},
        {ChromaKeyEditor::Amount::spillSuppression, "Despill", "0.50"},
        {ChromaKeyEditor::Amount::lightWrap, "Lt. wrap", "0.25"},
    };
    for (const Case& c : cases) {
        ValueSliderRow* row = editor.row(c.amount);
        EXPECT_EQ(row->label()->text(), c.title);
        EXPECT_EQ(row->valueLabel()->text(), c.shown) << c.title;
        // The expected config is this copy with one amount replaced, so a slider that touched a
        // second field would fail the comparison.
        const ChromaKeyConfig before = stored;
        writes = 0;
        row->moveTo(0.73);
        EXPECT_EQ(writes, 1) << c.title;
        ChromaKeyConfig expected = before;
        ChromaKeyEditor::field(expected, c.amount) = 0.73;
        EXPECT_EQ(stored, expected) << c.title << ": exactly its own field";
        // Leaves each amount at 1.00, away from its default, which the off and on check below
        // depends on.
        row->moveTo(1.0);
        EXPECT_EQ(row->valueLabel()->text(), "1.00");
    }
    // Off and on again: colour and amounts as they were.
    const ChromaKeyConfig on = stored;
    editor.enabledSwitch()->click();
    EXPECT_FALSE(stored.isEnabled);
    EXPECT_TRUE(editor.details()->isHidden());
    editor.enabledSwitch()->click();
    // Compares the whole config: a switch that put defaults back would return the light wrap to
    // 0.25.
    EXPECT_EQ(stored, on);
    EXPECT_EQ(editor.row(ChromaKeyEditor::Amount::lightWrap)->valueLabel()->text(), "1.00");
}

TEST(ChromaKeyEditorTest, ThePickedColourIsStoredAndShownAsPicked) {
    ChromaKeyConfig stored;
    stored.isEnabled = true;
    int writes = 0;
    ChromaKeyEditor editor([&] { return stored; },
                           [&](const ChromaKeyConfig& k) {
                               stored = k;
                               ++writes;
                           });
    struct Case {
        QColor picked;
        double r, g, b;
    };
    // Components are kept as fractions of 1, so 177 of 255 is about 0.694 and 64 of 255 about
    // 0.251. Hue 240 at full saturation and value is pure blue; full cyan with full yellow is pure
    // green.
    const Case cases[] = {
        {QColor(0, 177, 64), 0, 177 / 255.0, 64 / 255.0},
        {QColor::fromRgbF(0.1f, 0.2f, 0.9f), 0.1, 0.2, 0.9},
        // Another colour model: its RGB components are what is kept.
        {QColor::fromHsv(240, 255, 255), 0, 0, 1},
        {QColor::fromCmykF(1, 0, 1, 0), 0, 1, 0},
    };
    for (const Case& c : cases) {
        writes = 0;
        editor.setColorChooser([&](const QColor&, QWidget*) { return c.picked; });
        editor.chooseColor();
        EXPECT_EQ(writes, 1) << "one write for the three components";
        // QColor holds each component in 16 bits, in steps of about 0.000015, so an exact match
        // cannot be asked for. The tolerance is still far finer than one 8-bit step of about
        // 0.004.
        EXPECT_NEAR(stored.colorRed, c.r, 1e-4);
        EXPECT_NEAR(stored.colorGreen, c.g, 1e-4);
        EXPECT_NEAR(stored.colorBlue, c.b, 1e-4);
        // The well shows the colour that was picked; picking it again changes nothing.
        const QColor shown = ChromaKeyEditor::wellColor(stored);
        EXPECT_EQ(shown.rgb(), c.picked.toRgb().rgb());
        const ChromaKeyConfig once = stored;
        // This chooser hands back the colour it was opened with, as when the operator accepts
        // without changing it. Any rounding between the stored and the shown colour would add up
        // here.
        editor.setColorChooser([](const QColor& current, QWidget*) { return current; });
        editor.chooseColor();
        EXPECT_EQ(stored, once) << "stored and shown in the same space: no drift";
    }
    // A cancelled choice leaves the colour alone.
    writes = 0;
    const ChromaKeyConfig before = stored;
    // An invalid QColor stands for a cancelled choice, as it does with QColorDialog. It must not
    // be stored, since its components would read as black.
    editor.setColorChooser([](const QColor&, QWidget*) { return QColor(); });
    editor.chooseColor();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(stored, before);
}

TEST_F(PipSettings, TheWheelScrollsTheWindowAndChangesOnlyTheControlTheOperatorHolds) {
    ConsoleFocusRules rules;
    addPlainInputs(3);
    // Two slots are on so that their details are open and the content is taller than the window;
    // otherwise there would be nothing to scroll.
    for (std::size_t i : {0u, 1u})
        edit(i, [&](PictureInPictureConfig& s) {
            s.isEnabled = true;
            s.inputID = id(i == 0 ? "A" : "B");
            s.width = 0.28;
        });
    PictureInPictureSettingsView view(*mixer, [] {});
    view.resize(480, 700);
    ASSERT_TRUE(showActive(view));
    PictureInPictureSlotEditor* first = view.slotEditors()[0];
    PictureInPictureSlotEditor* second = view.slotEditors()[1];
    // Returns a reader that fetches the field anew at each call. `i` and `f` are copied into it
    // because the outer call's parameters are gone when it runs.
    const auto field = [this](std::size_t i, Field f) {
        return [this, i, f] { return QString::number(PictureInPictureSlotEditor::value(slot(i), f)); };
    };
    // An empty slot is read as a null id, so the reader has an answer for it too.
    const auto source = [this](std::size_t i) {
        return [this, i] { return nameOf(slot(i).inputID.value_or(QUuid())); };
    };

    // The whole window scrolled with the pointer still over PIP 1's source picker: the
    // sliders and pickers that pass under the pointer stay as they are.
    const auto layout = mixer->pictureInPictures();
    view.scrollArea()->verticalScrollBar()->setValue(0);
    // The wheel position is in the view's coordinates, so the picker's centre is mapped there
    // first. The bar was set to the top just before, so any value above 0 comes from the wheel.
    turnWheelAt(view, first->sourcePicker()->mapTo(&view, first->sourcePicker()->rect().center()), 10);
    EXPECT_GT(view.scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(mixer->pictureInPictures(), layout);

    // Each entry joins a control to a reader of the mixer field it writes, so a change is seen in
    // the show itself and not only in the widget.
    expectWheelChangesOnlyHeldControls(
        view.scrollArea(), {
                               {"PIP 1 source", first->sourcePicker(), source(0)},
                               {"PIP 1 X", first->row(Field::centerX)->slider(), field(0, Field::centerX)},
                               {"PIP 1 width", first->row(Field::width)->slider(), field(0, Field::width)},
                               {"PIP 2 source", second->sourcePicker(), source(1)},
                               {"PIP 2 width", second->row(Field::width)->slider(), field(1, Field::width)},
                           });
}
