#pragma once

#include "ui/outputs/OutputSourceChoices.h"

#include <QPointer>
#include <QToolButton>
#include <vector>

class QMenu;

namespace kalmo {

class MixerState;

// The one picture an output carries, chosen from a menu of buses and inputs; the
// button names the current choice. The menu marks nothing: the choice shows only in
// the button's name. Writes go straight to the mixer state.
class OutputSourcePickerView : public QToolButton {
    Q_OBJECT
public:
    OutputSourcePickerView(qint64 outputNumber, MixerState& mixer, QWidget* parent = nullptr);

    qint64 outputNumber() const { return outputNumber_; }
    QMenu* sourceMenu() const { return menu_; }
    // The entries behind the menu's actions, in the same order.
    const std::vector<OutputSourceItem>& items() const { return items_; }

private:
    void refreshName();
    void rebuildMenu();

    const qint64 outputNumber_;
    QPointer<MixerState> mixer_;
    QMenu* menu_;
    std::vector<OutputSourceItem> items_;
};

} // namespace kalmo
