/*
 * Keeps one content layer for each input of the show and blends at most two of them by opacity.
 * Transition changes and newly handed-in inputs go into the cross-fade state, which decides what
 * is current and what is outgoing; applyOpacities() then carries its answer to the widgets. The
 * state's ticks lead to the same place while a fade runs. Layers are made and deleted only in
 * syncLayers(), so a switch just shows, hides and restacks existing widgets.
 */
#include "ui/views/CrossfadeInputView.h"

#include "mixer/MixerState.h"
#include "ui/views/InputContentView.h"


namespace kalmo {

QRectF crossfadeLayerRect(QSizeF pane, ThumbnailAspectMode mode) {
    const double W = pane.width(), H = pane.height();
    // An unstretched layer takes its width from the height alone: a 400x180 pane gives 320 wide at
    // x = 40, a 300x180 pane gives 320 at x = -10, cut off equally on both sides.
    const double w = mode == ThumbnailAspectMode::stretch ? W : H * 16.0 / 9.0;
    return QRectF((W - w) / 2.0, 0.0, w, H);
}

CrossfadeInputView::CrossfadeInputView(MixerState& mixer, Scheduler& scheduler, InputRef input,
                                       bool crossfadeEnabled, QWidget* parent)
    : QWidget(parent), mixer_(mixer), scheduler_(scheduler), input_(std::move(input)),
      crossfadeEnabled_(crossfadeEnabled), state_(scheduler) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    state_.setOnTick([this] { applyOpacities(); });
    connect(&mixer_, &MixerState::inputsChanged, this, [this] { syncLayers(); });
    connect(&mixer_, &MixerState::thumbnailAspectModesChanged, this, [this] { layoutLayers(); });
    // Program's picture follows every field of its transition, whichever changes.
    const auto follow = [this] {
        state_.transitionChanged(programTransition(), crossfadeEnabled_);
        // A T-bar move sets the opacity without starting a fade, so the layers are refreshed here
        // rather than left to a tick.
        applyOpacities();
    };
    connect(&mixer_, &MixerState::manualTransitionProgressChanged, this, follow);
    connect(&mixer_, &MixerState::transitionOutgoingInputIDChanged, this, follow);
    connect(&mixer_, &MixerState::transitionStartTimeChanged, this, follow);
    connect(&mixer_, &MixerState::lastTransitionDurationChanged, this, follow);
    // Must come before syncLayers(), which ends by reading the current input from the state.
    state_.appear(input_ ? std::optional<QUuid>(input_->id()) : std::nullopt);
    syncLayers();
}

// Drops the callback into this object before the members are torn down.
CrossfadeInputView::~CrossfadeInputView() { state_.setOnTick(nullptr); }

void CrossfadeInputView::setInput(InputRef input) {
    input_ = std::move(input);
    // The state compares ids, so handing in the same input again does not restart a fade.
    state_.update(input_ ? std::optional<QUuid>(input_->id()) : std::nullopt, crossfadeEnabled_,
                  programTransition());
    applyOpacities();
}

CrossfadeState::Transition CrossfadeInputView::programTransition() const {
    return {mixer_.manualTransitionProgress(), mixer_.transitionOutgoingInputID(), mixer_.transitionProgress(),
            mixer_.lastTransitionDuration()};
}

InputContentView* CrossfadeInputView::layer(const QUuid& id) const {
    const auto it = layers_.find(id);
    return it == layers_.end() ? nullptr : it->second;
}

void CrossfadeInputView::syncLayers() {
    std::map<QUuid, InputContentView*> next;
    for (const InputRef& in : mixer_.inputs()) {
        auto it = layers_.find(in->id());
        // The id alone is not enough: an input replaced under the same id gets a new view.
        if (it != layers_.end() && it->second->input() == in) {
            next.emplace(in->id(), it->second);
            // Whatever is still in layers_ after the loop belongs to no input of the new list and
            // is deleted below.
            layers_.erase(it);
            continue;
        }
        auto* view = new InputContentView(mixer_, &scheduler_, in, this);
        view->hide();
        next.emplace(in->id(), view);
    }
    for (auto& [id, view] : layers_) delete view;
    layers_ = std::move(next);
    layoutLayers();
    // shown_ may still name deleted layers; layer() returns null for those.
    applyOpacities();
}

void CrossfadeInputView::layoutLayers() {
    for (auto& [id, view] : layers_)
        view->setGeometry(crossfadeLayerRect(QSizeF(size()), inputAspectMode(mixer_, view->input())).toAlignedRect());
}

void CrossfadeInputView::applyOpacities() {
    // At most the current and the outgoing input show; only their layers and those
    // shown before are touched, so a switch costs the same in a show of any size.
    std::set<QUuid> showing;
    InputContentView* current = nullptr;
    InputContentView* previous = nullptr;
    for (const auto& id : {state_.currentInput(), state_.previousInput()}) {
        InputContentView* view = id ? layer(*id) : nullptr;
        const double opacity = view ? state_.opacityOf(*id) : 0.0;
        // A missing layer and a fully faded one both end here, stay out of `showing` and are
        // hidden below if they were shown before.
        if (opacity <= 0.0) continue;
        // The picture itself is drawn see-through, over the layer beneath.
        view->setOpacity(opacity);
        view->show();
        showing.insert(*id);
        const int order = state_.stackOrderOf(*id);
        if (order == CrossfadeState::previousStackOrder) previous = view;
        if (order == CrossfadeState::currentStackOrder) current = view;
    }
    for (const QUuid& id : shown_)
        if (!showing.count(id))
            if (InputContentView* view = layer(id)) view->hide();
    shown_ = std::move(showing);
    // The outgoing layer is raised last to end on top: at opacity 0.3 it gives 30% of the picture
    // and the opaque current layer the other 70%.
    if (current) current->raise();
    if (previous) previous->raise();
}

void CrossfadeInputView::resizeEvent(QResizeEvent*) { layoutLayers(); }

} // namespace kalmo
