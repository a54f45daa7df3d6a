#pragma once

#include "model/AnyInputSource.h"

#include <QAbstractButton>
#include <functional>

namespace kalmo {

class FrameView;
class MiniVUMeter;
class Scheduler;

// One input the sync test can watch, in the camera or the microphone row: a 110 x 62
// live preview (the picture of a camera or network source, a waveform and level meter
// for an audio device) framed green while chosen, and the input's name. A click runs
// `onSelect`. Main thread.
class SyncTestCandidateTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int previewWidth = 110;
    static constexpr int previewHeight = 62;

    // `scheduler` drives the picture's polling; null: the picture is taken once.
    SyncTestCandidateTile(InputRef input, bool isSelected, std::function<void()> onSelect, Scheduler* scheduler,
                          QWidget* parent = nullptr);

    const InputRef& input() const { return input_; }
    bool isSelected() const { return selected_; }
    FrameView* picture() const { return picture_; }
    MiniVUMeter* meter() const { return meter_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect previewRect() const { return {0, 0, previewWidth, previewHeight}; }

    InputRef input_;
    bool selected_;
    FrameView* picture_ = nullptr;
    MiniVUMeter* meter_ = nullptr;
};

} // namespace kalmo
