#pragma once

#include <QWidget>
#include <functional>
#include <vector>

class QScrollArea;

namespace kalmo {

class ConsoleButton;
class MixerState;
class PictureInPictureSlotEditor;

// The content of the PIP settings window: the title, one card per PIP slot of the show
// in a scrolling column, and "Done". There is no apply or cancel: every card writes
// into the mixer's slots as the operator moves its controls.
class PictureInPictureSettingsView : public QWidget {
    Q_OBJECT
public:
    PictureInPictureSettingsView(MixerState& mixer, std::function<void()> onDone, QWidget* parent = nullptr);

    const std::vector<PictureInPictureSlotEditor*>& slotEditors() const { return editors_; }
    ConsoleButton* doneButton() const { return done_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PictureInPictureSlotEditor*> editors_;
    QScrollArea* scroll_;
    ConsoleButton* done_;
};

} // namespace kalmo
