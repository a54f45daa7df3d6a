#pragma once

#include <QObject>

class QWheelEvent;
class QWidget;

namespace kalmo {

// Where the keyboard and the mouse wheel act, for every widget of the application: the
// console is played with the mouse, so a key or a wheel notch changes something only
// where the operator has taken hold of it.
// - Buttons, tiles and toggles take no keyboard focus, so a key pressed after a click
//   (Space, Enter, one held down) never presses the clicked one again; the keyboard is
//   left to the menus' shortcuts and Escape. Qt's own dialogs (alerts, file and colour
//   panels) and the buttons of a dialog-button row keep theirs.
// - A value control (picker, slider, stepper) takes the focus by a click or by Tab,
//   never by the wheel. While the operator has not taken hold of it so, the wheel turned
//   over it goes on to what lies under it (the sheet or panel scrolls past it); once held,
//   the wheel changes it. A control that takes no focus at all never takes the wheel.
// Scroll bars are not value controls: they always take the wheel.
// One instance serves the whole application; it installs itself on the application and
// leaves with its destruction. Widgets polished before it came keep their focus policies.
class ConsoleFocusRules : public QObject {
    Q_OBJECT
public:
    explicit ConsoleFocusRules(QObject* parent = nullptr);
    ~ConsoleFocusRules() override;

    // A picker, slider or stepper: a widget whose value the wheel would change.
    static bool isValueControl(const QWidget& widget);
    // Whether the operator holds `control` now: it, or a part of it, has the keyboard
    // focus, given by a click or a key and kept since (a trip to another window or to a
    // popup keeps it).
    static bool isHeld(const QWidget& control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void polish(QWidget& widget);
    // Offers `event` to the widgets under `control`, innermost first, as Qt does with a
    // wheel event nobody took; true when one of them took it.
    static bool passOn(QWidget& control, const QWheelEvent& event);
};

} // namespace kalmo
