/*
 * Checks when the mouse wheel may change a control and which widgets may take the keyboard focus.
 * A control counts as held once the operator has given it the focus by a click or by Tab; until
 * then the wheel scrolls the sheet beneath it and leaves its value alone. Focus set by the program
 * or handed out by a window coming up does not count. The fixture builds one long scrolling sheet
 * with each kind of value control, and the tests show it, move the focus and turn the wheel.
 * Buttons and toggles take no focus at all, except in standard dialogs.
 */
#include "ui/OperatorInput.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/style/ToggleChip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A sheet taller than its window: every kind of value control, some buttons and a text
// field, in a scrolling column.
class FocusRules : public ::testing::Test {
protected:
    // The order in which the controls are made is also their Tab order, and a test relies on the
    // picker coming right after the text field.
    FocusRules() {
        auto* column = new QVBoxLayout(&window);
        area = new QScrollArea(&window);
        column->addWidget(area);
        auto* sheet = new QWidget;
        auto* rows = new QVBoxLayout(sheet);
        // Six labels between controls make the sheet much taller than its 240-pixel window, so
        // that the wheel has something to scroll.
        auto spacer = [&] {
            for (int i = 0; i < 6; ++i) rows->addWidget(new QLabel(QStringLiteral("row"), sheet));
        };
        button = new ConsoleButton(QStringLiteral("Cut"), false, false, [this] { ++pressed; }, sheet);
        rows->addWidget(button);
        field = new QLineEdit(sheet);
        rows->addWidget(field);
        spacer();
        picker = new QComboBox(sheet);
        picker->addItems({"Red", "Green", "Blue"});
        // The controls start away from the ends of their ranges, here on the middle of three
        // entries, so a wheel turn in either direction would show as a change.
        picker->setCurrentIndex(1);
        rows->addWidget(picker);
        spacer();
        slider = new QSlider(Qt::Horizontal, sheet);
        slider->setRange(0, 100);
        slider->setValue(50);
        rows->addWidget(slider);
        spacer();
        stepper = new QSpinBox(sheet);
        stepper->setRange(1, 120);
        stepper->setValue(60);
        rows->addWidget(stepper);
        spacer();
        fineStepper = new QDoubleSpinBox(sheet);
        fineStepper->setRange(0, 10);
        fineStepper->setValue(5);
        rows->addWidget(fineStepper);
        spacer();
        dial = new QDial(sheet);
        dial->setRange(0, 100);
        dial->setValue(50);
        rows->addWidget(dial);
        spacer();
        // Comes after the rows are in, because the area sizes the sheet from its layout at this
        // point. It also takes ownership of the sheet.
        area->setWidget(sheet);
        window.resize(360, 240);
    }

    // Pairs each control with a function that reads its present value as text, so one check can
    // serve widgets whose values have different types.
    std::vector<WheelCase> everyKind() {
        return {
            {"picker", picker, [this] { return picker->currentText(); }},
            {"slider", slider, [this] { return QString::number(slider->value()); }},
            {"stepper", stepper, [this] { return QString::number(stepper->value()); }},
            {"fine stepper", fineStepper, [this] { return QString::number(fineStepper->value()); }},
            {"dial", dial, [this] { return QString::number(dial->value()); }},
        };
    }

    // Declared before the window, so the rules exist before the first control is made and outlast
    // the last one.
    ConsoleFocusRules rules;
    QWidget window;
    QScrollArea* area;
    ConsoleButton* button;
    QLineEdit* field;
    QComboBox* picker;
    QSlider* slider;
    QSpinBox* stepper;
    QDoubleSpinBox* fineStepper;
    QDial* dial;
    int pressed = 0;
};

} // namespace

TEST_F(FocusRules, TheWheelScrollsPastEveryKindOfControlUntilAClickTakesHoldOfIt) {
    ASSERT_TRUE(showActive(window));
    // If the sheet had no room to scroll, an unmoved control would not show that the wheel went to
    // the sheet instead.
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
    expectWheelChangesOnlyHeldControls(area, everyKind());
}

TEST_F(FocusRules, TheWheelOverTheSheetWithThePointerStillChangesNothingItBringsUnderThePointer) {
    ASSERT_TRUE(showActive(window));
    area->ensureWidgetVisible(picker, 0, 0);
    // Fixed in window coordinates: as the sheet scrolls, the picker moves away and whatever lies
    // below it passes under this point.
    const QPoint pointer = picker->mapTo(&window, picker->rect().center());
    const QStringList before{picker->currentText(), QString::number(slider->value()),
                             QString::number(stepper->value()), QString::number(fineStepper->value()),
                             QString::number(dial->value())};
    turnWheelAt(window, pointer, 40);
    // Reaching the end shows that the turns did scroll the sheet; without this, wheel events that
    // got lost would pass the test too.
    EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum()) << "scrolled to the end";
    EXPECT_EQ((QStringList{picker->currentText(), QString::number(slider->value()), QString::number(stepper->value()),
                           QString::number(fineStepper->value()), QString::number(dial->value())}),
              before);
}

TEST_F(FocusRules, OnlyAFocusTheOperatorGaveHoldsAControl) {
    // The focus a window hands its first control when it comes up is not the operator's.
    QWidget plain;
    auto* column = new QVBoxLayout(&plain);
    auto* first = new QComboBox(&plain);
    first->addItems({"Built-in Output", "Null Output"});
    column->addWidget(first);
    ASSERT_TRUE(showActive(plain));
    ASSERT_EQ(QApplication::focusWidget(), first) << "the window gave its first control the focus";
    // The first of two entries is selected, and a turn in this direction moves a held picker to
    // its next entry, as it does further down. A wrong hold would therefore show as index 1.
    turnWheelOver(*first);
    EXPECT_EQ(first->currentIndex(), 0);
    EXPECT_FALSE(ConsoleFocusRules::isHeld(*first));

    // Tab is the operator's: the control reached by it is held.
    ASSERT_TRUE(showActive(window));
    // The reason given matters: this is the focus of a program's own call, which must not count as
    // the operator's.
    field->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(ConsoleFocusRules::isHeld(*field)) << "a focus set by the program";
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), picker) << "Tab passes the buttons and lands on the picker";
    EXPECT_TRUE(ConsoleFocusRules::isHeld(*picker));
    // The picker may lie outside the visible part of the sheet, where the pointer could not be
    // over it.
    area->ensureWidgetVisible(picker);
    turnWheelOver(*picker);
    // The picker started on "Green" at index 1, so one turn takes it to index 2.
    EXPECT_EQ(picker->currentText(), "Blue");

    // A trip to another window keeps the hold; focus moved elsewhere ends it.
    ASSERT_TRUE(showActive(plain));
    // Qt gives the focus back to the picker when its window becomes active again. That focus comes
    // from the window, not from the operator, so the earlier hold has to be remembered across it.
    ASSERT_TRUE(showActive(window));
    ASSERT_EQ(QApplication::focusWidget(), picker);
    EXPECT_TRUE(ConsoleFocusRules::isHeld(*picker));
    takeHold(*stepper);
    EXPECT_FALSE(ConsoleFocusRules::isHeld(*picker));
    EXPECT_TRUE(ConsoleFocusRules::isHeld(*stepper));
}

TEST_F(FocusRules, AClickThatBringsItsWindowUpHoldsTheControlItLandsOn) {
    // The click reaches the control before its window is active (as where the window
    // manager activates a window after the press): the focus comes with the activation.
    QWidget other;
    other.resize(100, 100);
    ASSERT_TRUE(showActive(window));
    // Makes the sheet's window inactive again, though it still remembers its own focus widget.
    ASSERT_TRUE(showActive(other));
    area->ensureWidgetVisible(slider);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(6, slider->height() / 2));
    EXPECT_NE(QApplication::focusWidget(), slider) << "not yet: its window is not active";
    window.activateWindow();
    // Activation goes through the window system and may arrive later, so the focus is waited for
    // rather than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([this] { return slider->hasFocus(); }));
    EXPECT_TRUE(ConsoleFocusRules::isHeld(*slider));
    // Read after the click and not taken as 50, since pressing the groove near its left end may
    // already have moved the slider.
    const int before = slider->value();
    turnWheelOver(*slider, 1, true);
    EXPECT_NE(slider->value(), before);
}

TEST_F(FocusRules, ButtonsAndTogglesTakeNoFocusWhileTextFieldsControlsAndStandardDialogsKeepTheirs) {
    auto* chip = new ToggleChip(QStringLiteral("M"), false, Qt::red, [] {}, &window);
    auto* toggle = new ConsoleSwitch(QStringLiteral("On"), Qt::green, &window);
    auto* tool = new QToolButton(&window);
    auto* check = new QCheckBox(QStringLiteral("Record Program"), &window);
    auto* push = new QPushButton(QStringLiteral("Settings"), &window);
    ASSERT_TRUE(showActive(window));
    // The test sets no policy itself. Plain Qt buttons normally accept focus by Tab or click, so
    // NoFocus here shows that the policy was changed for them.
    for (QWidget* w : std::vector<QWidget*>{button, chip, toggle, tool, check, push})
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
    EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
    // StrongFocus accepts Tab and click. WheelFocus would add the wheel, and a control merely
    // scrolled over would then take the focus.
    for (QWidget* w : std::vector<QWidget*>{picker, slider, stepper, fineStepper, dial})
        EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus) << w->metaObject()->className() << " takes focus by the wheel";

    // Clicked, a button takes no focus, so Space does not press it again.
    area->ensureWidgetVisible(button);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    EXPECT_NE(QApplication::focusWidget(), button);
    holdKey(window, Qt::Key_Space, Qt::NoModifier, 6, QStringLiteral(" "));
    EXPECT_EQ(pressed, 1);

    // An alert's buttons keep the keyboard: Enter and Space answer it.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Start a new show?"), QString(), QMessageBox::NoButton,
                    &window);
    QPushButton* go = box.addButton(QStringLiteral("New Show"), QMessageBox::DestructiveRole);
    // Shown without exec(), which would block the test in a loop of its own until someone
    // answered. The box is a local variable with the window as parent, so it is gone before the
    // window deletes its children.
    box.show();
    EXPECT_NE(go->focusPolicy(), Qt::NoFocus);
    box.close();
}

TEST_F(FocusRules, AScrollBarAndAControlThatTakesNoFocusFollowTheirOwnRules) {
    // Set before the window is shown, so the slider already refuses focus when it first comes up.
    slider->setFocusPolicy(Qt::NoFocus);
    ASSERT_TRUE(showActive(window));
    // The sheet's own scroll bar takes the wheel, held or not.
    QScrollBar* bar = area->verticalScrollBar();
    turnWheelOver(*bar);
    EXPECT_GT(bar->value(), 0);
    // A slider that takes no focus is never held: a click moves it, the wheel never does.
    bar->setValue(0);
    area->ensureWidgetVisible(slider);
    // The fourth member is given as false here, while the cases from everyKind leave it at its
    // default. The slider can still be dragged or clicked, but without focus it has no way to
    // become held.
    expectWheelChangesOnlyHeldControls(
        area, {{"slider without focus", slider, [this] { return QString::number(slider->value()); }, false}});
}
