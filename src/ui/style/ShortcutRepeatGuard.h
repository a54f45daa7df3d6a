#pragma once

#include <QObject>

namespace kalmo {

// A key combination held down triggers its shortcut (a menu command's) once, for every
// window of the application: the keyboard's repeats reach the focused widget as plain
// key presses (a text field still types them), never as the shortcut again. A repeat is
// told by Qt's own flag and, where the X11 layer leaves it unflagged (it reads a repeat's
// release before the press that follows it has arrived), by its press coming at the very
// time stamp of the key's release: no hand lets go and presses again within the same
// millisecond.
// One instance serves the whole application; it installs itself on the application and
// leaves with its destruction.
class ShortcutRepeatGuard : public QObject {
    Q_OBJECT
public:
    explicit ShortcutRepeatGuard(QObject* parent = nullptr);
    ~ShortcutRepeatGuard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The last key let go of (not a repeat's release), and when.
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};

} // namespace kalmo
