/*
 * Puts a checkable menu behind a tool button and reports a click as an index. One index serves
 * titles_, the menu and group_, so all three must keep the same order. A click moves the check
 * mark, but the text and current_ wait for setCurrent().
 */
#include "ui/main/MenuPill.h"

#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QActionGroup>
#include <QMenu>

namespace kalmo {

MenuPill::MenuPill(const QString& symbol, const QStringList& titles, QWidget* parent)
    : QToolButton(parent), titles_(titles), group_(new QActionGroup(this)) {
    setIcon(symbolIcon(symbol));
    setIconSize(QSize(12, 12));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    setFont(f);
    setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 4px;"
                                 " padding: 6px 10px; }"
                                 "QToolButton::menu-indicator { image: none; width: 0px; }")
                      .arg(ConsolePalette::secondaryText().name(), ConsolePalette::insetBackground().name(),
                           ConsolePalette::panelBorder().name()));
    auto* menu = new QMenu(this);
    group_->setExclusive(true);
    for (int i = 0; i < titles_.size(); ++i) {
        QAction* action = menu->addAction(titles_[i]);
        action->setCheckable(true);
        group_->addAction(action);
        // triggered follows a click or trigger(), not setChecked(), so setCurrent() emits no
        // chosen().
        connect(action, &QAction::triggered, this, [this, i] { emit chosen(i); });
    }
    setMenu(menu);
}

void MenuPill::setCurrent(int index) {
    // Stored even when out of range: with three titles, setCurrent(5) makes current() 5 but leaves
    // text and check mark alone.
    current_ = index;
    const QList<QAction*> actions = group_->actions();
    if (index >= 0 && index < actions.size()) {
        actions[index]->setChecked(true);
        setText(titles_[index]);
    }
}

int MenuPill::checkedIndex() const {
    const QList<QAction*> actions = group_->actions();
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i]->isChecked()) return i;
    return -1;
}

void MenuPill::choose(int index) {
    const QList<QAction*> actions = group_->actions();
    // Takes the same path as a click, so chosen() is emitted; an index out of range does nothing.
    if (index >= 0 && index < actions.size()) actions[index]->trigger();
}

} // namespace kalmo
