/*
 * Drives the MIDI mapping dialog the way a user and a controller would: it builds MIDIMappingView
 * on the fixture's mixer, receiver and timer, clicks its buttons, feeds in notes and reads back
 * rows, captions and bindings. Changes to inputs, scenes or presets make the view replace its
 * rows, so the tests call flush() to run the pending deletes and then look rows up again instead
 * of keeping pointers. Bindings and the armed learn target are held by the receiver, and the
 * buttons follow its state.
 */
#include "midi/MIDIFakes.h"
#include "ui/midi/MIDIBindButton.h"
#include "ui/midi/MIDIBindingRow.h"
#include "ui/midi/MIDIMappingView.h"
#include "ui/midi/MIDIProfilePanel.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

namespace kalmo::test {
namespace {

class MIDIMappingViewTest : public MIDIFixture {
protected:
    // Starts without inputs; tests that need some add them before or after open().
    MIDIMappingViewTest() : MIDIFixture(0) {}

    // Called once the fixture is in the state to be shown. The view is built on the fixture's own
    // mixer and receiver, so a test that replaces the receiver must drop the view first.
    MIDIMappingView& open() {
        view = std::make_unique<MIDIMappingView>(*mixer, *receiver, timer.get());
        return *view;
    }
    // Deferred deletes of rows replaced by a rebuild.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Finds the first section whose title begins with the given text, in the title's own case, not
    // the capitals of the header. Order matters for shared prefixes: "Countdown Timer" also begins
    // "Countdown Timer Presets", so the shorter text gives whichever comes first. A missing
    // section throws, which fails the test and names the section; use hasSection() where absence
    // is a valid answer.
    const MIDIMappingView::Section& section(const QString& startsWith) const {
        for (const auto& s : view->sections())
            if (s.title.startsWith(startsWith)) return s;
        throw std::runtime_error("no section " + startsWith.toStdString());
    }
    bool hasSection(const QString& startsWith) const {
        for (const auto& s : view->sections())
            if (s.title.startsWith(startsWith)) return true;
        return false;
    }
    QStringList labels(const QString& sectionStart) const {
        QStringList out;
        for (MIDIBindingRow* r : section(sectionStart).rows) out << r->label();
        return out;
    }
    QStringList secondLabels(const QString& sectionStart) const {
        QStringList out;
        // A row without a second label adds an empty string, so positions in the list still match
        // the rows.
        for (MIDIBindingRow* r : section(sectionStart).rows) out << r->secondLabel().value_or("");
        return out;
    }
    // Returns nullptr if no row has exactly this label, so a caller that dereferences the result
    // at once relies on the row being there.
    MIDIBindingRow* row(const QString& sectionStart, const QString& label) const {
        for (MIDIBindingRow* r : section(sectionStart).rows)
            if (r->label() == label) return r;
        return nullptr;
    }
    // Sends a mouse click instead of calling a method, so a disabled button ignores it just as it
    // would on screen.
    static void click(MIDIBindButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Being a member of the derived class, it is destroyed before the members of MIDIFixture.
    std::unique_ptr<MIDIMappingView> view;
};

TEST_F(MIDIMappingViewTest, SectionsInOrderWithCapitalHeaders) {
    open();
    QStringList headers;
    for (const auto& s : view->sections()) headers << s.header->text();
    // Must stop on a mismatch, because headers[8] is read below.
    ASSERT_EQ(headers.size(), 9) << "no Scenes section without scenes";
    EXPECT_EQ(headers[0], "CONSOLE");
    EXPECT_TRUE(headers[1].startsWith(QStringLiteral("MUSIC \u2014 STARTS THE PLAYLIST")));
    EXPECT_TRUE(headers[8].startsWith("INPUTS"));
    EXPECT_EQ(labels("Console"), (QStringList{"Cut", "Fade", "Record"}));
    EXPECT_EQ(labels("PTZ Focus"), (QStringList{"Focus Near", "Focus Far", "Autofocus", "Manual Focus"}));
    EXPECT_EQ(labels("PIP On/Off"), (QStringList{"PIP 1", "PIP 2", "PIP 3", "PIP 4", "PIP 5"}));
    EXPECT_EQ(labels("Transition Fader"), QStringList{"Wipe / T-bar"});

    // Every action has exactly one row.
    std::map<MIDIAction, int> rows;
    // Counts rows by action, reading the target of the first button. The map's size is the number
    // of distinct actions, so one lost row would leave 10, and a repeated one would show as a
    // count of 2.
    for (const auto& s : view->sections())
        for (MIDIBindingRow* r : s.rows)
            if (r->target(0).kind() == MIDILearnTarget::Kind::action) ++rows[r->target(0).actionValue()];
    EXPECT_EQ(rows.size(), 11u);
    for (const auto& [action, count] : rows) EXPECT_EQ(count, 1) << toRaw(action).toStdString();

    // Only the list scrolls: title, profile panel and Done stay outside it.
    EXPECT_EQ(view->bindingList()->maximumHeight(), 420);
    EXPECT_FALSE(view->bindingList()->isAncestorOf(view->profilePanel()));
    EXPECT_FALSE(view->bindingList()->isAncestorOf(view->doneButton()));
    EXPECT_EQ(view->width(), 480);
}

TEST_F(MIDIMappingViewTest, InputsAndPIPMixPositionsFollowTheStrip) {
    open();
    EXPECT_EQ(section("Inputs").note->text(), "No inputs added yet.");
    EXPECT_TRUE(section("Inputs").rows.empty());
    // mid(1) skips the toggle row that heads the section; the eight positions remain, with a dash
    // where the strip has no input.
    EXPECT_EQ(secondLabels("PIP Mix").mid(1), QStringList(8, QStringLiteral("\u2014")));

    addPlain("Cam 1");
    addPlain("Cam 2");
    flush();
    EXPECT_EQ(section("Inputs").note, nullptr);
    EXPECT_EQ(labels("Inputs"), (QStringList{"Cam 1", "Cam 2"}));
    EXPECT_EQ(labels("PIP Mix").mid(1), (QStringList{"Camera 1", "Camera 2", "Camera 3", "Camera 4", "Camera 5",
                                                     "Camera 6", "Camera 7", "Camera 8"}));
    EXPECT_EQ(secondLabels("PIP Mix").mid(1, 3), (QStringList{"Cam 1", "Cam 2", QStringLiteral("\u2014")}));
    for (MIDIBindingRow* r : section("Inputs").rows) {
        QStringList captions;
        for (MIDIBindButton* b : r->buttons()) captions << b->text();
        EXPECT_EQ(captions, (QStringList{"Direct", "Preview", "DSK1", "DSK2"}));
    }

    // Swaps the two inputs. A position belongs to a place in the strip, not to an input, so Camera
    // 1 now names Cam 2.
    mixer->setInputs({mixer->inputs()[1], mixer->inputs()[0]});
    flush();
    EXPECT_EQ(labels("Inputs"), (QStringList{"Cam 2", "Cam 1"}));
    EXPECT_EQ(secondLabels("PIP Mix").mid(1, 2), (QStringList{"Cam 2", "Cam 1"}));

    // The rename goes through the input itself, with no change to the mixer's list, and must still
    // reach the row.
    mixer->inputs()[0]->base()->setName("Wide");
    flush();
    EXPECT_EQ(labels("Inputs").first(), "Wide");

    // Ten more make 12 inputs. The Inputs section grows with them, while PIP Mix stays at 1 + 8 =
    // 9 rows.
    for (int i = 0; i < 10; ++i) addPlain(QStringLiteral("X%1").arg(i));
    flush();
    EXPECT_EQ(section("PIP Mix").rows.size(), 9u) << "the toggle and exactly eight positions";
    EXPECT_EQ(section("Inputs").rows.size(), 12u);
}

TEST_F(MIDIMappingViewTest, ScenesSectionComesAndGoesWithTheScenes) {
    open();
    EXPECT_FALSE(hasSection("Scenes"));
    // The dialog is already open, so the section has to appear, and later vanish, without
    // reopening it.
    const QUuid scene = mixer->addScene(QStringLiteral("Opening"));
    flush();
    ASSERT_TRUE(hasSection("Scenes"));
    EXPECT_EQ(labels("Scenes"), QStringList{"Opening"});
    mixer->deleteScene(scene);
    flush();
    EXPECT_FALSE(hasSection("Scenes"));
}

TEST_F(MIDIMappingViewTest, CountdownPresetRowsByIndex) {
    // Emptied before open() so that the view is built with no presets and the later rows can only
    // come from the update.
    timer->presets = {};
    open();
    EXPECT_TRUE(section("Countdown Timer Presets").rows.empty());
    timer->presets = {1, 2, 5, 10, 20, 30, 45, 60};
    // Announces the new list; the view rebuilds its rows in answer to this.
    timer->presetChanges.notify();
    flush();
    EXPECT_EQ(labels("Countdown Timer Presets"),
              (QStringList{"Start: 1 min", "Start: 2 min", "Start: 5 min", "Start: 10 min", "Start: 20 min",
                           "Start: 30 min", "Start: 45 min", "Start: 60 min"}));
    // The target holds the place in the list, counted from 0, not the minutes: the 1 min row is
    // preset 0.
    EXPECT_EQ(section("Countdown Timer Presets").rows[0]->target(0), MIDILearnTarget::countdownTimerPreset(0));
}

TEST_F(MIDIMappingViewTest, ProfilePanelAppliesAndClears) {
    open();
    MIDIProfilePanel* panel = view->profilePanel();
    QColor dim = ConsolePalette::secondaryText();
    dim.setAlphaF(0.5f);
    // Run before applying and again after clearing, to show that Clear brings the panel back to
    // its first state. shownButton() is asked afresh because it gives Apply or Clear depending on
    // that state.
    auto expectNotApplied = [&] {
        EXPECT_EQ(panel->statusText(), "Direct/Preview take buttons (1-24) + Cut, Fade, Record");
        EXPECT_EQ(panel->statusColour(), dim);
        EXPECT_EQ(panel->shownButton()->title(), "Apply");
        EXPECT_TRUE(panel->shownButton()->isActive());
        // isVisibleTo() gives an answer for a dialog that is not on screen, where isVisible()
        // would be false.
        EXPECT_TRUE(panel->shownButton()->isVisibleTo(view.get()));
    };
    expectNotApplied();
    EXPECT_FALSE(panel->profileRow()->toolTip().isEmpty());

    QTest::mouseClick(panel->shownButton(), Qt::LeftButton);
    EXPECT_EQ(panel->statusText(), QStringLiteral("Applied \u2014 Direct/Preview 1-24, Cut, Fade, Record"));
    EXPECT_EQ(panel->statusColour(), ConsolePalette::accentGreen());
    EXPECT_EQ(panel->shownButton()->title(), "Clear");
    EXPECT_FALSE(panel->shownButton()->isActive());
    for (const char* action : {"Cut", "Fade", "Record"})
        EXPECT_TRUE(row("Console", action)->buttons()[0]->isBound()) << action;
    // The profile binds more than its status line names: the PIP Mix toggle and the fader as well.
    EXPECT_TRUE(row("PIP Mix", "Toggle PIP Mix")->buttons()[0]->isBound());
    EXPECT_TRUE(row("Transition Fader", "Wipe / T-bar")->buttons()[0]->isBound());

    QTest::mouseClick(panel->shownButton(), Qt::LeftButton);
    expectNotApplied();
    EXPECT_FALSE(row("Console", "Cut")->buttons()[0]->isBound());

    // Only the profile's own name counts as applied.
    receiver->applyHardwareProfile();
    // This time the profile is applied on the receiver rather than by a click, and the panel still
    // switches to Clear.
    EXPECT_EQ(panel->shownButton()->title(), "Clear");
}

TEST_F(MIDIMappingViewTest, LearnButtonsFollowTheReceiver) {
    addPlainInputs(2);
    open();
    // These pointers can be kept for the whole test: the inputs were added before open(), and
    // nothing below changes inputs, scenes or presets, which would replace the rows.
    MIDIBindButton* direct = section("Inputs").rows[0]->buttons()[0];
    MIDIBindButton* dsk1 = section("Inputs").rows[0]->buttons()[2];
    EXPECT_EQ(direct->currentLook().caption, "Direct");
    click(direct);
    EXPECT_EQ(direct->currentLook(), (MIDIBindButton::Look{"\u2026", ConsolePalette::accentPurple(), Qt::white}));
    // The presses in this test use the numbers 40 to 43 once each, so a note being learnt is not
    // already bound to another button.
    press(noteOn(0, 40));  // from the controller
    EXPECT_EQ(direct->currentLook(), (MIDIBindButton::Look{"Direct", ConsolePalette::programRed(), Qt::white}));

    // One input's four buttons are bound independently.
    click(dsk1);
    press(noteOn(0, 41));
    EXPECT_TRUE(dsk1->isBound());
    // A click on a bound button unbinds it; DSK1 of the same input must keep its own binding.
    click(direct);
    EXPECT_FALSE(direct->isBound());
    EXPECT_TRUE(dsk1->isBound());

    MIDIBindButton* cut = row("Console", "Cut")->buttons()[0];
    click(cut);
    EXPECT_EQ(cut->text(), QStringLiteral("Waiting\u2026"));
    press(noteOn(0, 42));
    EXPECT_EQ(cut->text(), "Bound");

    // A click on a bound button while another target learns unbinds only that one.
    MIDIBindButton* fade = row("Console", "Fade")->buttons()[0];
    click(fade);
    click(cut);
    EXPECT_EQ(cut->text(), "Learn");
    EXPECT_EQ(fade->text(), QStringLiteral("Waiting\u2026"));
    // A click on another unbound button moves learning there.
    MIDIBindButton* pip3 = row("PIP On/Off", "PIP 3")->buttons()[0];
    click(pip3);
    EXPECT_EQ(fade->text(), "Learn");
    // PIP numbers in targets count from 1, as in the labels, unlike the countdown presets, which
    // count from 0.
    EXPECT_EQ(receiver->learningTarget(), MIDILearnTarget::pipToggle(3));

    // A PIP Mix position beyond the strip still learns and binds.
    MIDIBindButton* camera8 = row("PIP Mix", "Camera 8")->buttons()[0];
    // With two inputs, position 8 is empty. The click also takes learning over from PIP 3, so note
    // 43 binds to the position and not to the toggle.
    click(camera8);
    press(noteOn(0, 43));
    EXPECT_EQ(receiver->pipMixPositionBindings().count(8), 1u);
    EXPECT_EQ(camera8->currentLook().fill, ConsolePalette::programRed());

    // Closing with a learn armed leaves it armed.
    click(row("Transition Fader", "Wipe / T-bar")->buttons()[0]);
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_EQ(view->result(), QDialog::Accepted);
    EXPECT_EQ(receiver->learningTarget(), MIDILearnTarget::fader());
}

TEST_F(MIDIMappingViewTest, ActionsWhoseTargetIsMissingCannotBeLearnt) {
    // Done before open(), so the view is built with only the mixer and the timer to act on.
    receiver->configure(mixer.get(), {}, {}, {}, timer);  // no recorder, cameras or music yet
    open();
    for (const auto& [sectionStart, label] : std::vector<std::pair<QString, QString>>{
             {"Console", "Record"}, {"Music", "Start Music"}, {"PTZ Focus", "Focus Near"}, {"PTZ Focus", "Autofocus"}}) {
        MIDIBindingRow* r = row(sectionStart, label);
        ASSERT_TRUE(r) << label.toStdString();
        EXPECT_FALSE(r->isEnabled()) << label.toStdString();
        // The row is there but disabled, so this click must not start learning; the check after
        // the loop confirms it for all four.
        click(r->buttons()[0]);
    }
    EXPECT_EQ(receiver->learningTarget(), std::nullopt);
    // Actions that need just the mixer or the timer stay usable in the same setup.
    for (const auto& [sectionStart, label] : std::vector<std::pair<QString, QString>>{
             {"Console", "Cut"}, {"Countdown Timer", "Start Timer"}, {"PIP Mix", "Toggle PIP Mix"}})
        EXPECT_TRUE(row(sectionStart, label)->isEnabled()) << label.toStdString();
}

TEST_F(MIDIMappingViewTest, SaysWhenThereIsNoSequencer) {
    open();
    // The normal case first, so that the notice seen later is known to come from the failure.
    EXPECT_FALSE(view->unavailableNotice()->isVisibleTo(view.get()));
    // The order counts: the view goes first because it was built on the receiver, and clientFails
    // is set before the new port is made and started, so that the new receiver meets the failure.
    view.reset();
    receiver.reset();
    midi.clientFails = true;
    receiver = std::make_unique<MIDIReceiver>(scheduler, std::make_unique<FakeMIDIPort>(midi));
    receiver->start();
    open();
    EXPECT_TRUE(view->unavailableNotice()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->unavailableNotice()->text().startsWith("No MIDI sequencer on this computer"));
    // Bindings can be set without a working sequencer, so Apply must keep working while the notice
    // is shown.
    QTest::mouseClick(view->profilePanel()->shownButton(), Qt::LeftButton);
    EXPECT_TRUE(view->profilePanel()->isApplied()) << "the profile still applies";
}

} // namespace
} // namespace kalmo::test
