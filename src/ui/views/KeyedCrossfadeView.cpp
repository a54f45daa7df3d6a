/*
 * Draws the newest keyed picture of an input over the fading last picture of the input before it.
 * A repeating scheduler task asks the renderer for pictures; showing the view starts it and hiding
 * the view stops it. New images and ticks of the fade only request a repaint, and paintEvent reads
 * the current state of both layers.
 */
#include "ui/views/KeyedCrossfadeView.h"

#include "mixer/MixerState.h"
#include "render/ChromaKeyedFrameRenderer.h"
#include "ui/views/FrameQImage.h"

#include <QPainter>
#include <QPointer>

namespace kalmo {

KeyedCrossfadeView::KeyedCrossfadeView(MixerState& mixer, Scheduler& scheduler, InputRef input,
                                       ChromaKeyConfig config, bool crossfadeEnabled, QWidget* parent)
    : QWidget(parent), mixer_(mixer), scheduler_(scheduler), input_(std::move(input)), config_(config),
      crossfadeEnabled_(crossfadeEnabled), renderer_(new ChromaKeyedFrameRenderer(scheduler, this)),
      previousOpacity_(scheduler, 0.0) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    previousOpacity_.setOnTick([this] { update(); });
    connect(renderer_, &ChromaKeyedFrameRenderer::imageChanged, this, [this] { update(); });
}

// The tick callback calls update() on this widget, so it is dropped before the members and the
// QWidget base are torn down.
KeyedCrossfadeView::~KeyedCrossfadeView() { previousOpacity_.setOnTick(nullptr); }

void KeyedCrossfadeView::setInput(InputRef input) {
    // Inputs are compared by id: another object with the same id replaces input_ without a fade,
    // and null after null is no change.
    const bool changed = (input ? std::optional<QUuid>(input->id()) : std::nullopt) !=
                         (input_ ? std::optional<QUuid>(input_->id()) : std::nullopt);
    input_ = std::move(input);
    if (changed) inputChanged();
}

void KeyedCrossfadeView::setConfig(const ChromaKeyConfig& config) {
    if (config == config_) return;
    config_ = config;
    if (isVisible()) startRenderTimer(config_);
}

void KeyedCrossfadeView::startRenderTimer(const ChromaKeyConfig& config) {
    renderer_->setTimer({});
    QPointer<ChromaKeyedFrameRenderer> renderer(renderer_);
    QPointer<KeyedCrossfadeView> self(this);
    // The task holds its own copy of the settings, so new settings need a restart, while the input
    // is read afresh at each run. The guarded pointers turn null when their objects go, and a late
    // run then does nothing.
    renderer_->setTimer(scheduler_.every(refreshInterval, [renderer, self, config] {
        if (renderer && self) renderer->render(self->input_, nullptr, config);
    }));
    renderer_->render(input_, nullptr, config);
}

void KeyedCrossfadeView::stopRenderTimer() { renderer_->setTimer({}); }

void KeyedCrossfadeView::inputChanged() {
    const double d = crossfadeEnabled_ ? mixer_.lastTransitionDuration() : 0.0;
    // Taken before the restart below, which asks for the new input's picture and may replace the
    // renderer's image. Setting the opacity to 1 ends a fade still running, so a second change
    // begins a full fade of its own.
    previousImage_ = renderer_->image();
    previousOpacity_.set(1.0);
    // Off screen there is nothing to refresh; showing the view starts the refresh.
    if (isVisible()) startRenderTimer(config_);
    if (d <= 0) {
        previousImage_.reset();
    } else {
        previousOpacity_.animateTo(0.0, d);
    }
    update();
}

void KeyedCrossfadeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (previousImage_) {
        painter.setOpacity(previousOpacity_.value());
        painter.drawImage(QRectF(rect()), imageOverFrame(previousImage_));
        painter.setOpacity(1.0);
    }
    // Drawn last and at full opacity, so the old picture shows only where the new one is
    // transparent.
    if (const FramePtr current = renderer_->image()) painter.drawImage(QRectF(rect()), imageOverFrame(current));
}

void KeyedCrossfadeView::showEvent(QShowEvent*) { startRenderTimer(config_); }

void KeyedCrossfadeView::hideEvent(QHideEvent*) { stopRenderTimer(); }

} // namespace kalmo
