#pragma once

#include "ui/main/PanelKey.h"

#include <QPointer>

#include <QSpinBox>

namespace kalmo {

class CountdownTimerManager;

// One duration preset of the countdown panel: selects its slot when pressed, lit while
// selected, and offers "Set Duration…" on a secondary click, which opens a small editor
// attached to the key. The editor's "Done" stores the minutes in the slot; closing it any
// other way drops the edit.
class PresetButton : public PanelKey {
    Q_OBJECT
public:
    PresetButton(CountdownTimerManager& timer, int index, QWidget* parent = nullptr);

    int index() const { return index_; }
    // Opens the duration editor with the slot's current minutes.
    void openDurationEditor();
    bool isShowingEditor() const { return !editor_.isNull() && editor_->isVisible(); }
    // The editor's stepper and "Done" button while it is open.
    QSpinBox* editorStepper() const { return stepper_; }
    QAbstractButton* editorDoneButton() const { return done_; }

    void refresh();

private:
    void showContextMenu(const QPoint& position);

    CountdownTimerManager& timer_;
    int index_;
    QPointer<QWidget> editor_;
    QPointer<QSpinBox> stepper_;
    QPointer<QAbstractButton> done_;
};

} // namespace kalmo
