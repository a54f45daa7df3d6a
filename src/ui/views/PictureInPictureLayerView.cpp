/*
 * Keeps two stacks of box widgets, one for the mixer's current slots and one for the outgoing
 * layout held by the layer state. Mixer signals and the state's change callback lead to syncBoxes,
 * which matches the number of boxes to each layout, hands out the slots and ends by setting
 * opacities. Fades change only how existing boxes are drawn.
 */
#include "ui/views/PictureInPictureLayerView.h"

#include "mixer/MixerState.h"
#include "ui/views/PictureInPictureOverlay.h"

#include <QGraphicsOpacityEffect>

namespace kalmo {

namespace {
// Uses an opacity effect only between 0 and 1: a fully clear widget is hidden and a solid one is
// drawn directly.
void setOpacity(QWidget* w, double opacity) {
    if (opacity <= 0.0) {
        w->hide();
        return;
    }
    if (opacity >= 1.0) {
        // Qt deletes the old effect here, so a later fade has to make a new one.
        w->setGraphicsEffect(nullptr);
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(w);
            w->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }
    w->show();
}
} // namespace

// Reads back what setOpacity left on the box: hidden is 0, an effect gives its own value, and
// neither means 1.
double PictureInPictureLayerView::boxOpacity(const QWidget* box) {
    // Asks about visibility relative to the parent, so the answer holds even while the window is
    // not shown.
    if (!box->isVisibleTo(box->parentWidget())) return 0.0;
    if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(box->graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

PictureInPictureLayerView::PictureInPictureLayerView(MixerState& mixer, Scheduler& scheduler, InputRef background,
                                                     PipBoxFactory boxes, QWidget* parent)
    : QWidget(parent), mixer_(mixer), boxes_(std::move(boxes)), background_(std::move(background)),
      state_(mixer, scheduler) {
    if (!boxes_) {
        boxes_ = [&mixer, &scheduler](std::optional<std::size_t> liveSlot, QWidget* p) -> PipBoxWidget* {
            return new PictureInPictureOverlay(mixer, scheduler, liveSlot, p);
        };
    }
    liveLayer_ = new QWidget(this);
    // Made after the live layer, so it stacks above it.
    outgoingLayer_ = new QWidget(this);
    outgoingLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    state_.setOnChange([this] { syncBoxes(); });
    connect(&mixer_, &MixerState::pictureInPicturesChanged, this, [this] {
        // The state goes first because syncBoxes reads the outgoing layout and the opacities from
        // it.
        state_.pictureInPicturesChanged();
        syncBoxes();
    });
    connect(&mixer_, &MixerState::pipTransitionStartTimeChanged, this, [this] { state_.transitionStartChanged(); });
    // Changed indices leave both layouts alone, so new opacities are enough.
    connect(&mixer_, &MixerState::pipTransitioningIndicesChanged, this, [this] { applyOpacities(); });
    connect(&mixer_, &MixerState::inputsChanged, this, [this] { syncBoxes(); });
    state_.appear();
    syncBoxes();
}

// The box lists are destroyed before state_, so a callback during teardown would reach lists that
// are gone.
PictureInPictureLayerView::~PictureInPictureLayerView() { state_.setOnChange(nullptr); }

void PictureInPictureLayerView::setBackground(const InputRef& background) {
    // The background is also kept for boxes made later.
    background_ = background;
    for (auto* box : live_) box->setBackground(background_);
    for (auto* box : outgoing_) box->setBackground(background_);
}

void PictureInPictureLayerView::syncBoxes() {
    const auto sync = [this](std::vector<PipBoxWidget*>& boxes, QWidget* layer,
                             const std::vector<PictureInPictureConfig>& layout, bool live) {
        // Boxes leave and join at the end only, so a live box's index stays equal to the slot
        // number it was made with.
        while (boxes.size() > layout.size()) {
            delete boxes.back();
            boxes.pop_back();
        }
        while (boxes.size() < layout.size()) {
            // Going from 2 to 4 slots makes live boxes for slots 2 and 3; an outgoing box gets no
            // slot number.
            PipBoxWidget* box = boxes_(live ? std::optional<std::size_t>(boxes.size()) : std::nullopt, layer);
            if (!live) box->setAttribute(Qt::WA_TransparentForMouseEvents);
            box->setBackground(background_);
            // A resize reaches only boxes that exist at the time, so a new one is given the
            // current size here.
            box->setCanvasSize(layer->size());
            // Later slots lie above earlier ones.
            box->raise();
            boxes.push_back(box);
        }
        // Existing boxes are handed their slot again too, since its contents may have changed.
        for (std::size_t i = 0; i < layout.size(); ++i) boxes[i]->setSlot(layout[i]);
    };
    sync(live_, liveLayer_, mixer_.pictureInPictures(), true);
    sync(outgoing_, outgoingLayer_, state_.outgoingSnapshot(), false);
    applyOpacities();
}

// Both lists must already match their layouts, because a box's position in its list picks its
// opacity.
void PictureInPictureLayerView::applyOpacities() {
    const auto& transitioning = mixer_.pipTransitioningIndices();
    for (std::size_t i = 0; i < live_.size(); ++i) setOpacity(live_[i], state_.liveBoxOpacity(i, transitioning));
    for (std::size_t i = 0; i < outgoing_.size(); ++i)
        setOpacity(outgoing_[i], state_.outgoingBoxOpacity(i, transitioning));
}

void PictureInPictureLayerView::resizeEvent(QResizeEvent*) {
    // The layers have no layout manager, so they are stretched over the widget by hand.
    liveLayer_->setGeometry(rect());
    outgoingLayer_->setGeometry(rect());
    for (auto* box : live_) box->setCanvasSize(size());
    for (auto* box : outgoing_) box->setCanvasSize(size());
}

} // namespace kalmo
