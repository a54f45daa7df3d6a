/*
 * Tests ApplicationMenus in both directions: its check marks follow the mixer, and its actions
 * write the mixer or post a command. Each test builds the menus on the fixture's QMenuBar with its
 * mixer and CommandNotifications, triggers actions directly, and reads the mixer, its signals or
 * the posted names. Neither test builds a main view, so a posted command is observed and not
 * carried out.
 */
#include "ui/main/ApplicationMenus.h"
#include "ui/main/ConsoleFakes.h"

#include <QAction>
#include <QMenuBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class MenusTest : public ConsoleFixture {
protected:
    // Counts the marks over all modes, since looking at the expected action alone would miss an
    // old mark left behind. isChecked() adds 0 or 1, and a correct menu gives 1.
    int checkedCanvasModes(ApplicationMenus& menus) {
        int n = 0;
        for (CanvasMode m : allCases<CanvasMode>()) n += menus.canvasModeAction(m)->isChecked();
        return n;
    }
    // The same count for the frame rates, which are a group of their own beside the canvas modes.
    int checkedRates(ApplicationMenus& menus) {
        int n = 0;
        for (FrameRate r : allCases<FrameRate>()) n += menus.frameRateAction(r)->isChecked();
        return n;
    }
    // A member of the fixture, so it outlives the menus that each test builds on it.
    QMenuBar bar;
};

} // namespace

TEST_F(MenusTest, CheckMarksFollowTheMixerWhateverChangedIt) {
    ApplicationMenus menus(bar, *mixer, commands);
    EXPECT_TRUE(menus.canvasModeAction(CanvasMode::hd)->isChecked());
    EXPECT_TRUE(menus.frameRateAction(FrameRate::p25)->isChecked());

    // Changes made elsewhere (the top bar, OSC, a recalled show) move the marks.
    mixer->setCanvasMode(CanvasMode::dual4k);
    mixer->setFrameRate(FrameRate::p29_97);
    EXPECT_TRUE(menus.canvasModeAction(CanvasMode::dual4k)->isChecked());
    EXPECT_TRUE(menus.frameRateAction(FrameRate::p29_97)->isChecked());
    EXPECT_EQ(checkedCanvasModes(menus), 1);
    EXPECT_EQ(checkedRates(menus), 1);

    // Choosing from the menu writes the mixer.
    mixer->setOutputBusSelections({{1, OutputBusSelection::wideLeft}, {3, OutputBusSelection::preview}});
    menus.canvasModeAction(CanvasMode::uhd)->trigger();
    EXPECT_EQ(mixer->canvasMode(), CanvasMode::uhd);
    EXPECT_EQ(mixer->outputBusSelections(), (BusSelectionMap{{3, OutputBusSelection::preview}}))
        << "leaving 2 x 4K drops the wide halves";
    menus.frameRateAction(FrameRate::p60)->trigger();
    EXPECT_EQ(mixer->frameRate(), FrameRate::p60);
    EXPECT_EQ(checkedRates(menus), 1);

    // Choosing the current value again still publishes it.
    QSignalSpy canvasChanges(mixer.get(), &MixerState::canvasModeChanged);
    QSignalSpy rateChanges(mixer.get(), &MixerState::frameRateChanged);
    menus.canvasModeAction(CanvasMode::uhd)->trigger();
    menus.frameRateAction(FrameRate::p60)->trigger();
    EXPECT_EQ(canvasChanges.size(), 1);
    EXPECT_EQ(rateChanges.size(), 1);
    // Choosing an item that is already checked must not clear its mark.
    EXPECT_TRUE(menus.canvasModeAction(CanvasMode::uhd)->isChecked());
}

TEST_F(MenusTest, CommandsPostOneNotificationEach) {
    ApplicationMenus menus(bar, *mixer, commands);
    QStringList posted;
    // Collects the names as they go out. The check below compares the whole list, so a second post
    // fails as well as a wrong name.
    QObject::connect(&commands, &CommandNotifications::posted, [&](const QString& name) { posted << name; });
    struct Case {
        QAction* action;
        QString title;
        QKeySequence key;
        QString name;
    };
    // The names are written out instead of taken from the constants, so a change to one of them
    // shows here.
    const Case cases[] = {
        {menus.newShowAction(), "New Show", QKeySequence("Ctrl+N"), "kalmoNewShow"},
        {menus.saveAction(), "Save", QKeySequence("Ctrl+S"), "kalmoSaveProject"},
        {menus.saveAsAction(), QStringLiteral("Save As\u2026"), QKeySequence("Ctrl+Shift+S"), "kalmoSaveProjectAs"},
        {menus.helpAction(), "Kalmo Help", QKeySequence("Ctrl+?"), "kalmoShowHelp"},
    };
    for (const Case& c : cases) {
        posted.clear();
        EXPECT_EQ(c.action->text(), c.title);
        // An action can have more than one key, as Help does, so the key has to be among them and
        // need not be the only one.
        EXPECT_TRUE(c.action->shortcuts().contains(c.key)) << c.title.toStdString();
        c.action->trigger();
        EXPECT_EQ(posted, QStringList{c.name});
    }
    EXPECT_TRUE(menus.helpAction()->shortcuts().contains(QKeySequence(Qt::Key_F1))) << "Help also on F1";

    // The View menu: three canvas modes, a separator, eight rates, a separator.
    QMenu* view = nullptr;
    // Found by its title, so its place in the bar does not matter.
    for (QAction* a : bar.actions())
        if (a->text() == "View") view = a->menu();
    ASSERT_TRUE(view);
    QStringList items;
    // Each separator becomes a dash, so one comparison checks titles, order and grouping.
    for (QAction* a : view->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"HD", "4K", "2 x 4K", "-", "23.98p", "25p", "29.97p", "30p", "48p", "50p", "59.94p",
                                  "60p", "-"}));
}
