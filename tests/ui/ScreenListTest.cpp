/*
 * Checks how attached displays become selectable screen options with numbers that last. A fake
 * display list feeds the manager, which publishes a new option list on each change or refresh; the
 * last test runs the same path on the application's real screens. Numbers are derived from name,
 * model and serial, so they do not depend on position or order, except that identical twins need
 * telling apart.
 */
#include "ui/views/DisplayNumber.h"
#include "ui/views/ScreenSelectionManager.h"
#include "ui/ViewsFakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

TEST(ScreenList, NumbersAreStableAndTwinDisplaysStayApart) {
    FakeDisplayList displays;
    ScreenSelectionManager screens(displays);
    screens.refreshScreens();
    EXPECT_TRUE(screens.availableScreens().empty()) << "no display, no option";

    // The first two entries agree in name, model and serial and differ only in position, so their
    // identity alone gives one number for both; the second has to receive another.
    displays.set({{"DELL U2720Q", "U2720Q", "", QRect(0, 0, 1920, 1080), {}},
                  {"DELL U2720Q", "U2720Q", "", QRect(1920, 0, 1920, 1080), {}},
                  {"Projector", "PJ1", "A1", QRect(3840, 0, 1280, 720), {}}});
    // A copy, so the old numbers can still be compared after the display list has been replaced
    // below.
    const ScreenOptionList list = screens.availableScreens();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, "DELL U2720Q");
    EXPECT_EQ(list[1].name, "DELL U2720Q");
    EXPECT_NE(list[0].id, list[1].id) << "two displays with one name are two displays";
    EXPECT_EQ(list[0].id, displayNumber("DELL U2720Q", "U2720Q", "")) << "the first keeps its own number";
    EXPECT_EQ(list[2].id, displayNumber("Projector", "PJ1", "A1"));
    EXPECT_EQ(list[2].frame, QRect(3840, 0, 1280, 720));
    EXPECT_EQ(screens.display(list[1].id)->geometry, QRect(1920, 0, 1920, 1080));

    // The same display plugged in again, elsewhere and first in the list, keeps its number.
    displays.set({{"Projector", "PJ1", "A1", QRect(0, 0, 1280, 720), {}}});
    EXPECT_EQ(screens.availableScreens().front().id, list[2].id);
    EXPECT_FALSE(screens.display(list[0].id)) << "an unplugged display is not found";

    // Name, model and serial all count.
    const std::uint32_t base = displayNumber("A", "B", "C");
    EXPECT_NE(base, displayNumber("A", "B", "D"));
    EXPECT_NE(base, displayNumber("A", "C", "C"));
    // Both triples join to the same text, ABC, so the boundaries between the fields must count as
    // well as the letters.
    EXPECT_NE(displayNumber("AB", "C", ""), displayNumber("A", "BC", ""));
}

TEST(ScreenList, EveryRefreshAndEveryDisplayChangeIsPublished) {
    FakeDisplayList displays;
    ScreenSelectionManager screens(displays);
    // Attached before the first change, so the counts run 1, 2, 3: a display plugged in, a refresh
    // by hand with nothing new, and the last display removed.
    QSignalSpy spy(&screens, &ScreenSelectionManager::availableScreensChanged);
    displays.set({{"One", "", "", QRect(0, 0, 100, 100), {}}});
    EXPECT_EQ(spy.count(), 1) << "a plugged display is seen without a refresh by hand";
    screens.refreshScreens();
    EXPECT_EQ(spy.count(), 2) << "an unchanged list is published too";
    displays.set({});
    EXPECT_EQ(spy.count(), 3);
    EXPECT_TRUE(screens.availableScreens().empty());
}

// Identity covers more than the number: all options here share 7, yet a different frame or name
// makes them unequal. The hash is also expected to change with the frame.
TEST(ScreenList, AnOptionOfAMovedDisplayIsAnotherOption) {
    const OutputScreenOption a{7, "One", QRect(0, 0, 1920, 1080)};
    OutputScreenOption moved = a;
    moved.frame.moveLeft(1920);
    OutputScreenOption renamed = a;
    renamed.name = "Two";
    EXPECT_EQ(a, (OutputScreenOption{7, "One", QRect(0, 0, 1920, 1080)}));
    EXPECT_EQ(qHash(a), qHash(OutputScreenOption{7, "One", QRect(0, 0, 1920, 1080)}));
    EXPECT_NE(a, moved);
    EXPECT_NE(qHash(a), qHash(moved));
    EXPECT_NE(a, renamed);
}

TEST(ScreenList, TheRealDisplayListShowsTheApplicationsScreens) {
    QtDisplayList displays;
    ScreenSelectionManager screens(displays);
    screens.refreshScreens();
    ASSERT_EQ(screens.availableScreens().size(), QGuiApplication::screens().size());
    QScreen* first = QGuiApplication::screens().front();
    EXPECT_EQ(screens.availableScreens().front().frame, first->geometry());
    // Looking up a QScreen must give the same number as the published list, so that either one can
    // be used to find the display.
    EXPECT_EQ(screens.idOf(first), screens.availableScreens().front().id);
}
