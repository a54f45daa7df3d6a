/*
 * Shows the source of one output as the text of a tool button and offers the alternatives in its
 * drop-down menu. Mixer signals drive two refreshes, one for the text and one for the menu. A
 * picked entry is handed to the mixer, and the text is read from there again when the routing or
 * bus signals arrive.
 */
#include "ui/outputs/OutputSourcePickerView.h"

#include "mixer/MixerState.h"
#include "ui/outputs/OutputsStyle.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QMenu>

namespace kalmo {

OutputSourcePickerView::OutputSourcePickerView(qint64 outputNumber, MixerState& mixer, QWidget* parent)
    : QToolButton(parent), outputNumber_(outputNumber), mixer_(&mixer), menu_(new QMenu(this)) {
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(symbolIcon(QStringLiteral("arrow.right.circle")));
    setIconSize(QSize(13, 13));
    setFont(outputs::systemFont(11));
    outputs::setTextColour(this, ConsolePalette::secondaryText());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMenu(menu_);

    connect(&mixer, &MixerState::inputsChanged, this, [this] {
        rebuildMenu();
        refreshName();
    });
    connect(&mixer, &MixerState::canvasModeChanged, this, [this] { rebuildMenu(); });
    connect(&mixer, &MixerState::outputRoutingChanged, this, [this] { refreshName(); });
    connect(&mixer, &MixerState::outputBusSelectionsChanged, this, [this] { refreshName(); });
    // Names of inputs may have changed since the menu was made.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    // The signals report later changes only, so the first menu and name are filled in here.
    rebuildMenu();
    refreshName();
}

void OutputSourcePickerView::refreshName() {
    if (!mixer_) return;
    setText(outputSourceName(*mixer_, outputNumber_));
}

void OutputSourcePickerView::rebuildMenu() {
    if (!mixer_) return;
    // Dividers become separator actions, so entry i of items_ stays paired with action i of the
    // menu.
    menu_->clear();
    items_ = outputSourceItems(*mixer_);
    for (const OutputSourceItem& item : items_) {
        if (item.kind == OutputSourceItem::Kind::divider) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(item.title);
        // The item is captured by copy because the next rebuild replaces items_, which would leave
        // a reference dangling.
        connect(action, &QAction::triggered, this, [this, item] {
            if (mixer_) chooseOutputSource(*mixer_, outputNumber_, item);
        });
    }
}

} // namespace kalmo
