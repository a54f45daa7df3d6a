/*
 * Ties one key to one slot of the countdown timer. Presses and edits go to the timer, and the key
 * changes its own label and light only in refresh, which the timer's signals trigger, so several
 * keys on one timer stay in step without knowing each other.
 */
#include "ui/main/PresetButton.h"

#include "overlays/CountdownTimerManager.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kalmo {

namespace {
constexpr int editorWidth = 180;

// An index outside the presets reads as 1 minute. The negative test comes first, as the cast would
// turn -1 into a huge unsigned number.
int minutesOf(const CountdownTimerManager& timer, int index) {
    const auto& minutes = timer.presetMinutes();
    return index >= 0 && std::size_t(index) < minutes.size() ? minutes[std::size_t(index)] : 1;
}
} // namespace

PresetButton::PresetButton(CountdownTimerManager& timer, int index, QWidget* parent)
    : PanelKey(QString(), 10, 4, ConsolePalette::buttonFill(), parent), timer_(timer), index_(index) {
    connect(this, &QAbstractButton::clicked, this, [this] { timer_.selectPreset(index_); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &PresetButton::showContextMenu);
    connect(&timer_, &CountdownTimerManager::presetMinutesChanged, this, &PresetButton::refresh);
    connect(&timer_, &CountdownTimerManager::selectedPresetIndexChanged, this, &PresetButton::refresh);
    refresh();
}

void PresetButton::refresh() {
    setLabel(QStringLiteral("%1m").arg(minutesOf(timer_, index_)));
    setLit(timer_.selectedPresetIndex() == index_);
}

void PresetButton::showContextMenu(const QPoint& position) {
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu must live on the heap and delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Set Duration…"), this, &PresetButton::openDurationEditor);
    menu->popup(mapToGlobal(position));
}

void PresetButton::openDurationEditor() {
    // At most one editor is open per key. The pointers to the editor, its stepper and its button
    // are QPointers, so they turn null by themselves once the closed editor is deleted.
    if (editor_) editor_->close();
    auto* editor = new QWidget(this, Qt::Popup);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setFixedWidth(editorWidth);
    auto* column = new QVBoxLayout(editor);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Preset Duration"), editor);
    QFont titleFont = title->font();
    setConsoleFontSize(titleFont, 11);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(ConsolePalette::secondaryText().name()));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* stepper = new QSpinBox(editor);
    stepper->setRange(CountdownTimerManager::minPresetMinutes, CountdownTimerManager::maxPresetMinutes);
    stepper->setSingleStep(1);
    stepper->setSuffix(QStringLiteral(" min"));
    stepper->setValue(minutesOf(timer_, index_));
    QFont stepperFont = stepper->font();
    setConsoleFontSize(stepperFont, 12);
    stepper->setFont(stepperFont);
    column->addWidget(stepper, 0, Qt::AlignHCenter);

    auto* done = new QPushButton(QStringLiteral("Done"), editor);
    done->setDefault(true);
    column->addWidget(done, 0, Qt::AlignHCenter);
    // The stepper is read only here, so no other way of closing touches the slot. With the editor
    // as context, the connection ends when it is destroyed.
    connect(done, &QPushButton::clicked, editor, [this, editor, stepper] {
        timer_.setPresetMinutes(index_, stepper->value());
        editor->close();
    });

    editor_ = editor;
    stepper_ = stepper;
    done_ = done;
    // The editor needs its final size before it is centred: with a key 60 wide and an editor 180
    // wide, it starts 60 to the left of the key's left edge (30 - 90).
    editor->adjustSize();
    // Below the key, centred on it.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    editor->move(below.x() - editor->width() / 2, below.y() + 4);
    editor->show();
}

} // namespace kalmo
