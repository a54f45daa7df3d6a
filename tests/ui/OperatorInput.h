#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// The mouse and the keyboard as the window system delivers them to the console, for
// tests of where they act.
namespace kalmo::test {

// Shows `window` and makes it the active window, as the window manager does when it
// comes up: only the active window's widgets take the keyboard focus.
inline bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Notches of the mouse wheel (down, towards the end of a list, unless `up`) with the
// pointer still at `at` in `window`. Each goes where the window system sends it: to the
// widget under the pointer then, from where Qt offers it outwards until one takes it.
inline void turnWheelAt(QWidget& window, QPoint at, int notches = 1, bool up = false) {
    for (int n = 0; n < notches; ++n) {
        QWidget* target = window.childAt(at);
        if (!target) target = &window;
        const QPointF local = target->mapFrom(&window, QPointF(at));
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(target, &wheel);
        QCoreApplication::processEvents();
    }
}

// Notches of the wheel with the pointer over the middle of `control`.
inline void turnWheelOver(QWidget& control, int notches = 1, bool up = false) {
    QWidget& window = *control.window();
    turnWheelAt(window, control.mapTo(&window, control.rect().center()), notches, up);
}

// Takes hold of a control as the operator does, with a click on it (near its left end,
// where a slider's groove or a stepper's text lies); a picker's list, which the click
// opens, closes again without a choice, and its window is active again (the offscreen
// platform leaves that to the test).
inline void takeHold(QWidget& control) {
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(std::min(6, control.width() / 2), control.height() / 2));
    if (auto* picker = qobject_cast<QComboBox*>(&control)) {
        picker->hidePopup();
        QCoreApplication::processEvents();
        QWidget* window = control.window();
        if (!window->isActiveWindow()) {
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitFor([&] { return control.hasFocus(); })) << "the focus came back";
        }
    }
    QCoreApplication::processEvents();
}

// A key held down in `window`: its press, the repeats the keyboard sends while it is
// held (each a release and a press marked as repeated, as X11 delivers them) and its
// release; shortcuts are matched as for real keys. The press comes some milliseconds
// after any key let go before, as a hand's does (a press at the very moment of a release
// is a repeat's).
inline void holdKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers, int repeats,
                    const QString& text = {}) {
    QWindow* handle = window.windowHandle();
    QTest::qSleep(3);
    qt_handleKeyEvent(handle, QEvent::KeyPress, key, modifiers, text, false);
    for (int i = 0; i < repeats; ++i) {
        qt_handleKeyEvent(handle, QEvent::KeyRelease, key, modifiers, text, true);
        qt_handleKeyEvent(handle, QEvent::KeyPress, key, modifiers, text, true);
    }
    qt_handleKeyEvent(handle, QEvent::KeyRelease, key, modifiers, text, false);
    QCoreApplication::processEvents();
}

// One control of a window for the wheel table: what it shows (its value, or the model's)
// and whether it takes the wheel once held.
struct WheelCase {
    std::string name;
    QWidget* control;
    std::function<QString()> value;
    bool takesWheelWhenHeld = true;
};

// Where the sheet in `area` stands, along both of its scroll bars.
inline std::pair<int, int> scrollPosition(const QAbstractScrollArea* area) {
    if (!area) return {0, 0};
    return {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
}

// Whether the sheet in `area` has anywhere to scroll.
inline bool canScroll(const QAbstractScrollArea* area) {
    return area && (area->horizontalScrollBar()->maximum() > area->horizontalScrollBar()->minimum() ||
                    area->verticalScrollBar()->maximum() > area->verticalScrollBar()->minimum());
}

// Scrolls the sheet in `area` back to its start, then as little as brings `control` into
// view.
inline void bringIntoView(QAbstractScrollArea* area, QWidget* control) {
    QCoreApplication::processEvents();  // the layout follows what the last notch changed
    if (!area) return;
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->minimum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
    if (auto* scroll = qobject_cast<QScrollArea*>(area)) scroll->ensureWidgetVisible(control, 0, 0);
    QCoreApplication::processEvents();
}

// For each case in turn, in a window whose sheet scrolls in `area` (none: it does not
// scroll): the wheel turned down and up over the control, not held, leaves its value
// and scrolls the sheet (where it can); after a click on it, the wheel changes it (or,
// for a control that never takes the wheel, still does not).
inline void expectWheelChangesOnlyHeldControls(QAbstractScrollArea* area, const std::vector<WheelCase>& cases) {
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.control->isVisible());
        bringIntoView(area, c.control);
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        QWidget& window = *c.control->window();
        const QPoint pointer = c.control->mapTo(&window, c.control->rect().center());
        const QString before = c.value();
        bool scrolled = false;
        for (bool up : {false, true}) {
            const auto at = scrollPosition(area);
            turnWheelAt(window, pointer, 1, up);
            scrolled = scrolled || scrollPosition(area) != at;
            EXPECT_EQ(c.value(), before) << "the wheel changed a control nobody holds";
        }
        if (canScroll(area)) {
            EXPECT_TRUE(scrolled) << "the sheet did not scroll";
        }

        bringIntoView(area, c.control);
        takeHold(*c.control);
        const auto heldAt = scrollPosition(area);
        const QString held = c.value();
        turnWheelOver(*c.control, 1);
        if (c.value() != held) {
            EXPECT_EQ(scrollPosition(area), heldAt) << "the sheet scrolled under a held control";
        } else {
            turnWheelOver(*c.control, 1, true);  // it stood at its end
        }
        if (c.takesWheelWhenHeld)
            EXPECT_NE(c.value(), held) << "the wheel did not change the control the operator holds";
        else
            EXPECT_EQ(c.value(), held) << "the wheel changed a control that never takes it";
    }
}

} // namespace kalmo::test
