#pragma once

#include "core/Scheduler.h"
#include "ui/views/OutputContentLayout.h"

#include <QPointer>
#include <QWidget>

namespace kalmo {

class FrameView;
class MixerState;
class OutputOverlayViews;
class OutputPictureSource;

// The whole content of one output window: on black, the canvas the output shows
// fitted at the canvas's aspect, one half of the wide canvas, the multiviewer, the
// sync-test pattern or the countdown, as the output's settings in the mixer state
// choose. It follows every change of those settings at once.
class ProgramOutputView : public QWidget {
    Q_OBJECT
public:
    // `overlays` may be null (those contents stay black); `scheduler` drives the
    // canvas's frame polling.
    ProgramOutputView(qint64 outputNumber, MixerState& mixer, OutputPictureSource& pictures,
                      Scheduler* scheduler, OutputOverlayViews* overlays, QWidget* parent = nullptr);
    ~ProgramOutputView() override;

    qint64 outputNumber() const { return outputNumber_; }
    OutputContentChoice currentChoice() const { return choice_; }
    // The canvas view (hidden unless a canvas shows).
    FrameView* canvasView() const { return canvas_; }
    // Re-reads the output's settings; called on every change the mixer publishes.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();
    // Asks the pictures for the canvas at its size on screen (none while it is hidden).
    void requestCanvasPictures();

    qint64 outputNumber_;
    MixerState& mixer_;
    OutputPictureSource& pictures_;
    OutputOverlayViews* overlays_;
    QWidget* clip_;
    FrameView* canvas_;
    QPointer<QWidget> content_;
    QPointer<QWidget> overlay_;
    OutputContentChoice choice_;
    bool chosen_ = false;
    QSize requestedSize_;
};

} // namespace kalmo
