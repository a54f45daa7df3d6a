#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace kalmo {

class ConsoleButton;
class MIDIReceiver;

// The hardware-profile panel of the mapping window: the profile's name, whether it is
// applied, and one button that applies or clears it. Applied means the receiver's
// applied profile name is exactly the profile's; the status line and the button follow
// that one test, so they always agree.
class MIDIProfilePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonWidth = 80;
    static const QString appliedStatus;
    static const QString notAppliedStatus;
    static const QString helpText;

    explicit MIDIProfilePanel(MIDIReceiver& receiver, QWidget* parent = nullptr);

    bool isApplied() const;
    QString statusText() const;
    QColor statusColour() const;
    // The button shown now: "Apply" (active look) or "Clear" (plain look).
    ConsoleButton* shownButton() const;
    // The row that carries the help text.
    QWidget* profileRow() const { return row_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<MIDIReceiver> receiver_;
    QWidget* row_;
    QLabel* status_;
    ConsoleButton* apply_;
    ConsoleButton* clear_;
};

} // namespace kalmo
