/*
 * Turns one output's mixer settings into child widgets. Each watched signal runs refresh(), which
 * collects the settings, has chooseOutputContent() decide, and replaces the borrowed content and
 * overlay only when that decision differs from the last. The canvas view is permanent and is
 * merely hidden and cut off from its provider when something else shows. Every refresh and resize
 * ends in layoutContent(), which places the parts and then requests pictures at the canvas's new
 * pixel size. The mixer and the picture source are held by reference and must outlive the view.
 */
#include "ui/views/ProgramOutputView.h"

#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/views/FrameView.h"
#include "ui/views/OutputOverlayViews.h"
#include "ui/views/OutputPictureSource.h"

#include <QPalette>
#include <QPointer>
#include <cmath>

namespace kalmo {

ProgramOutputView::ProgramOutputView(qint64 outputNumber, MixerState& mixer, OutputPictureSource& pictures,
                                     Scheduler* scheduler, OutputOverlayViews* overlays, QWidget* parent)
    : QWidget(parent), outputNumber_(outputNumber), mixer_(mixer), pictures_(pictures), overlays_(overlays) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    // The canvas sits inside a clipping parent, so that it can be larger than the visible part and
    // show just one half.
    clip_ = new QWidget(this);
    canvas_ = new FrameView(scheduler, clip_);
    canvas_->setGravity(VideoGravity::resizeAspect);

    const auto again = [this] { refresh(); };
    connect(&mixer_, &MixerState::outputBusSelectionsChanged, this, again);
    connect(&mixer_, &MixerState::outputContentModesChanged, this, again);
    connect(&mixer_, &MixerState::dskTimerEnabledChanged, this, again);
    connect(&mixer_, &MixerState::canvasModeChanged, this, again);
    connect(&mixer_, &MixerState::outputRoutingChanged, this, again);
    connect(&mixer_, &MixerState::programInputIDChanged, this, again);
    connect(&mixer_, &MixerState::previewInputIDChanged, this, again);
    connect(&mixer_, &MixerState::dskInputIDsChanged, this, again);
    // The show's countdown decides whether it fills a DSK bus or lies over it.
    if (auto countdown = std::dynamic_pointer_cast<CountdownTimerManager>(mixer_.countdownTimer()))
        connect(countdown.get(), &CountdownTimerManager::displayModeChanged, this, again);
    refresh();
}

void ProgramOutputView::refresh() {
    OutputContentInputs in;
    const auto& buses = mixer_.outputBusSelections();
    if (const auto it = buses.find(outputNumber_); it != buses.end()) in.bus = it->second;
    const auto& modes = mixer_.outputContentModes();
    if (const auto it = modes.find(outputNumber_); it != modes.end()) in.contentMode = it->second;
    in.dskTimerEnabled = mixer_.dskTimerEnabled();
    in.wideHalf = mixer_.wideHalf(outputNumber_);
    const auto countdown = std::dynamic_pointer_cast<CountdownTimerManager>(mixer_.countdownTimer());
    // Without a countdown manager this counts as filling the bus, the same as full-screen mode.
    in.countdownFillsBus = !countdown || countdown->displayMode() == CountdownTimerDisplayMode::fullScreen;
    const OutputContentChoice choice = chooseOutputContent(in);

    // chosen_ forces the first pass to build even when the choice equals a default one. Later
    // passes with an equal choice keep the existing widgets.
    if (!chosen_ || choice != choice_) {
        chosen_ = true;
        choice_ = choice;
        // Deleting the widget clears its QPointer, so when no new one is made below, the null
        // tests skip it and the black background shows.
        delete content_.data();
        delete overlay_.data();
        if (overlays_) {
            switch (choice.content) {
            case OutputContent::syncTest:
                content_ = overlays_->makeSyncTestPattern(this);
                break;
            case OutputContent::countdown:
                content_ = overlays_->makeCountdownReadout(this);
                break;
            case OutputContent::multiviewer:
                content_ = overlays_->makeMultiviewer(outputNumber_, this);
                break;
            case OutputContent::wideHalf:
            case OutputContent::fittedCanvas:
                break;
            }
            if (choice.countdownOverlay) overlay_ = overlays_->makeCountdownReadout(this);
        }
        // Qt does not show a child added to an already visible parent by itself.
        if (content_) content_->show();
        if (overlay_) overlay_->show();
    }
    const bool canvasShows =
        choice_.content == OutputContent::wideHalf || choice_.content == OutputContent::fittedCanvas;
    // Visibility must be settled before layoutContent(), because requestCanvasPictures() reads it
    // to decide whether to ask for pictures.
    clip_->setVisible(canvasShows);
    canvas_->setProvider(canvasShows ? pictures_.outputPicture(outputNumber_) : nullptr);
    layoutContent();
}

// The picture source outlives this view, so the empty size stops its work for the output and the
// empty function replaces the stored callback.
ProgramOutputView::~ProgramOutputView() { pictures_.requestPictures(outputNumber_, QSize(), {}); }

void ProgramOutputView::requestCanvasPictures() {
    // The canvas is made at the size it has on the display, device pixels counted, so
    // a 4K display gets a 4K picture and the view draws it as it is.
    QSize size;
    // Asks whether the clip would show if this view did, so the size is also known before the
    // window is opened.
    if (clip_->isVisibleTo(this)) {
        const double dpr = devicePixelRatioF();
        // A canvas of 1920 x 1080 at a ratio of 2 asks for 3840 x 2160.
        size = QSize(int(std::lround(canvas_->width() * dpr)), int(std::lround(canvas_->height() * dpr)));
    }
    // A hidden canvas gives the invalid QSize(), which equals the initial requestedSize_, so
    // nothing is sent until a canvas first shows. Hiding it later does send the empty size, which
    // ends the request.
    if (size == requestedSize_) return;
    requestedSize_ = size;
    // The source keeps the callback, so it holds a guarded pointer instead of the view.
    QPointer<FrameView> canvas(canvas_);
    pictures_.requestPictures(outputNumber_, size, [canvas] {
        if (canvas) canvas->pollProvider();
    });
}

void ProgramOutputView::layoutContent() {
    const QSizeF size(this->size());
    if (choice_.content == OutputContent::wideHalf || choice_.content == OutputContent::fittedCanvas) {
        // The half is read again here; if the output has none, the whole canvas is fitted instead.
        const std::optional<bool> half = mixer_.wideHalf(outputNumber_);
        const CanvasPlacement place = choice_.content == OutputContent::wideHalf && half
                                          ? wideHalfPlacement(size, *half)
                                          : fittedCanvasPlacement(size, mixer_.canvasMode());
        clip_->setGeometry(place.clip.toAlignedRect());
        canvas_->setGeometry(place.canvas.toAlignedRect());
    }
    requestCanvasPictures();
    if (content_) content_->setGeometry(rect());
    if (overlay_) {
        overlay_->setGeometry(rect());
        overlay_->raise();
    }
}

void ProgramOutputView::resizeEvent(QResizeEvent*) { layoutContent(); }

} // namespace kalmo
