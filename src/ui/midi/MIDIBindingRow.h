#pragma once

#include "midi/MIDILearnTarget.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;

namespace kalmo {

class MIDIBindButton;
class MIDIReceiver;

// One row of the mapping window: a label (and for PIP Mix positions a second, dimmer
// one), flexible space and one learn button per target of the row. It keeps no state:
// refresh() reads the receiver's learning target and tables again, and a click runs
// the receiver's one click rule for that button's target.
class MIDIBindingRow : public QWidget {
    Q_OBJECT
public:
    struct Button {
        std::optional<QString> label;  // a fixed caption; none shows the state word
        QColor boundColor;
        MIDILearnTarget target;
    };

    MIDIBindingRow(MIDIReceiver& receiver, const QString& label, const std::optional<QString>& secondLabel,
                   std::vector<Button> buttons, QWidget* parent = nullptr);

    QString label() const { return label_; }
    std::optional<QString> secondLabel() const { return secondLabel_; }
    const std::vector<MIDIBindButton*>& buttons() const { return buttonWidgets_; }
    const MIDILearnTarget& target(std::size_t button) const { return buttons_.at(button).target; }

    void refresh();

private:
    QPointer<MIDIReceiver> receiver_;
    QString label_;
    std::optional<QString> secondLabel_;
    std::vector<Button> buttons_;
    std::vector<MIDIBindButton*> buttonWidgets_;
};

} // namespace kalmo
