/*
 * Sends key events to a window whose menu holds a Ctrl+S command while a ShortcutRepeatGuard
 * exists, and checks that a held shortcut acts once while a held letter still repeats in a text
 * field. One test holds keys through holdKey and counts how often the command ran. The other sends
 * events with chosen time stamps through deliver and reads whether they came back accepted.
 */
#include "ui/OperatorInput.h"
#include "ui/style/ShortcutRepeatGuard.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// A window with a menu command on Ctrl+S and a text field, the guard in force.
class ShortcutRepeats : public ::testing::Test {
protected:
    ShortcutRepeats() {
        QAction* save = window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Save"));
        save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        save->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(save, &QAction::triggered, [this] { ++saves; });
        field = new QLineEdit(&window);
        window.setCentralWidget(field);
    }

    // A key event as the window system hands it on, stamped with `time`; whether it
    // came back accepted.
    bool deliver(QEvent::Type type, Qt::Key key, quint64 time, bool flaggedRepeat = false) {
        QKeyEvent event(type, key, Qt::ControlModifier, QString(), flaggedRepeat);
        event.setTimestamp(time);
        // A new event starts out accepted, so the mark is cleared first; a true result then means
        // that something accepted it on the way.
        event.ignore();
        QCoreApplication::sendEvent(window.centralWidget(), &event);
        return event.isAccepted();
    }

    // Declared ahead of the window, so the guard exists before the window is built and is
    // destroyed after it.
    ShortcutRepeatGuard guard;
    QMainWindow window;
    QLineEdit* field;
    int saves = 0;
};

} // namespace

TEST_F(ShortcutRepeats, AHeldShortcutActsOnceAndAgainWhenPressedAgain) {
    ASSERT_TRUE(showActive(window));
    // The last number counts the repeats after the first press, as the five letters from a count
    // of 4 show below; here one press and ten repeats may save just once.
    holdKey(window, Qt::Key_S, Qt::ControlModifier, 10);
    EXPECT_EQ(saves, 1);
    holdKey(window, Qt::Key_S, Qt::ControlModifier, 0);
    EXPECT_EQ(saves, 2) << "a new press acts";

    // A key held in the text field still repeats there.
    holdKey(window, Qt::Key_A, Qt::NoModifier, 4, QStringLiteral("a"));
    EXPECT_EQ(field->text(), "aaaaa");
}

TEST_F(ShortcutRepeats, ARepeatIsToldByItsFlagOrByAPressAtTheVeryTimeTheKeyWasLetGo) {
    struct Case {
        const char* name;
        quint64 releasedAt;
        Qt::Key pressed;
        quint64 pressedAt;
        bool flagged;
        bool shortcutBlocked;
    };
    const Case cases[] = {
        {"a repeat the window system flagged", 1000, Qt::Key_S, 1040, true, true},
        {"an unflagged repeat: released and pressed in the same millisecond", 1000, Qt::Key_S, 1000, false, true},
        {"pressed again a moment after letting go", 1000, Qt::Key_S, 1001, false, false},
        {"another key at the same moment", 1000, Qt::Key_N, 1000, false, false},
    };
    for (const Case& c : cases) {
        // The release goes first because the press is judged against it: with S let go at 1000, an
        // unflagged S at 1000 is blocked and one at 1001 is not.
        deliver(QEvent::KeyRelease, Qt::Key_S, c.releasedAt);
        // In Qt an accepted ShortcutOverride keeps the key from triggering a shortcut, so accepted
        // means blocked here.
        EXPECT_EQ(deliver(QEvent::ShortcutOverride, c.pressed, c.pressedAt, c.flagged), c.shortcutBlocked) << c.name;
    }
}
