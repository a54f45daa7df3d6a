/*
 * Builds the File, View and Help menus and ties them to the mixer and the command centre. Picking
 * a mode or rate writes it to the mixer, whose change signals lead back to refreshChecks, so the
 * ticks follow the mixer and not the click. File and Help entries post a name to the centre and
 * hold no link to its handler.
 */
#include "ui/main/ApplicationMenus.h"

#include "mixer/MixerState.h"
#include "ui/main/CommandNotifications.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

namespace kalmo {

ApplicationMenus::ApplicationMenus(QMenuBar& bar, MixerState& mixer, CommandNotifications& commands,
                                   QObject* parent)
    : QObject(parent), mixer_(mixer) {
    QMenu* file = bar.addMenu(tr("File"));
    QMenu* view = bar.addMenu(tr("View"));
    QMenu* help = bar.addMenu(tr("Help"));

    // An action group is exclusive by default: checking one action unchecks the one before it.
    // refreshChecks relies on this and never unchecks anything itself.
    auto* canvasGroup = new QActionGroup(this);
    for (CanvasMode mode : allCases<CanvasMode>()) {
        QAction* a = view->addAction(labelOf(mode));
        a->setCheckable(true);
        canvasGroup->addAction(a);
        // Choosing the current mode again still writes it, so its reaction runs again.
        connect(a, &QAction::triggered, this, [this, mode] { mixer_.setCanvasMode(mode); });
        canvasActions_[mode] = a;
    }
    view->addSeparator();
    auto* rateGroup = new QActionGroup(this);
    for (FrameRate rate : allCases<FrameRate>()) {
        QAction* a = view->addAction(labelOf(rate));
        a->setCheckable(true);
        rateGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, rate] { mixer_.setFrameRate(rate); });
        rateActions_[rate] = a;
    }
    view->addSeparator();

    CommandNotifications* center = &commands;
    // The helper borrows the constructor's locals, but the slot it connects outlives them and so
    // copies the centre's pointer and the name.
    auto command = [&](QMenu* menu, const QString& title, const QList<QKeySequence>& keys, const QString& name) {
        QAction* a = menu->addAction(title);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::ApplicationShortcut);
        connect(a, &QAction::triggered, center, [center, name] { center->post(name); });
        return a;
    };
    newShow_ = command(file, tr("New Show"), {QKeySequence(Qt::CTRL | Qt::Key_N)}, CommandNotifications::newShow);
    save_ = command(file, tr("Save"), {QKeySequence(Qt::CTRL | Qt::Key_S)}, CommandNotifications::saveProject);
    saveAs_ = command(file, tr("Save As\u2026"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
                      CommandNotifications::saveProjectAs);
    help_ = command(help, tr("Kalmo Help"), {QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::Key_F1)},
                    CommandNotifications::showHelp);

    connect(&mixer_, &MixerState::canvasModeChanged, this, &ApplicationMenus::refreshChecks);
    connect(&mixer_, &MixerState::frameRateChanged, this, &ApplicationMenus::refreshChecks);
    // Sets the first ticks; both maps must be filled by now, since at() throws for a missing key.
    refreshChecks();
}

void ApplicationMenus::setShowFileCommandsAvailable(bool available) {
    for (QAction* a : {newShow_, save_, saveAs_}) a->setEnabled(available);
}

// setChecked does not emit triggered, so ticking an action here cannot write back to the mixer and
// loop.
void ApplicationMenus::refreshChecks() {
    canvasActions_.at(mixer_.canvasMode())->setChecked(true);
    rateActions_.at(mixer_.frameRate())->setChecked(true);
}

} // namespace kalmo
