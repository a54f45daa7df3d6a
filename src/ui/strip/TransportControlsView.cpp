/*
 * Keeps one transport bar for the media file that transportFollowedMedia() picks, and replaces it
 * when the pick changes. Changes of Preview, Program or the input list all lead to follow(), which
 * also runs once at construction. The current bar is the only record of what is followed, so there
 * is no second value to keep in step.
 */
#include "ui/strip/TransportControlsView.h"

#include "mixer/MixerState.h"
#include "sources/MediaFileInput.h"
#include "ui/strip/MediaTransportControls.h"
#include "ui/strip/TransportRules.h"

#include <QVBoxLayout>

namespace kalmo {

TransportControlsView::TransportControlsView(MixerState& mixer, QWidget* parent)
    : QWidget(parent), mixer_(&mixer) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&mixer, &MixerState::previewInputIDChanged, this, &TransportControlsView::follow);
    connect(&mixer, &MixerState::programInputIDChanged, this, &TransportControlsView::follow);
    connect(&mixer, &MixerState::inputsChanged, this, &TransportControlsView::follow);
    follow();
}

TransportControlsView::~TransportControlsView() = default;

std::shared_ptr<MediaFileInput> TransportControlsView::followedMedia() const {
    return controls_ ? controls_->media() : nullptr;
}

void TransportControlsView::follow() {
    const std::shared_ptr<MediaFileInput> media = mixer_ ? transportFollowedMedia(*mixer_) : nullptr;
    // When the pick is the same, the existing bar and its state are kept.
    if (media != followedMedia()) {
        if (controls_) {
            layout()->removeWidget(controls_);
            // The old bar may be in the middle of handling its own click.
            controls_->hide();
            controls_->deleteLater();
            // Cleared at once, so followedMedia() no longer answers from a bar that is waiting to
            // be deleted.
            controls_ = nullptr;
        }
        if (media) {
            controls_ = new MediaTransportControls(media, this);
            layout()->addWidget(controls_);
        }
    }
    if (controls_) {
        // setFixedHeight() in the other branch pins both minimum and maximum, so both must be
        // released before a bar can take its own height.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        setFixedHeight(emptyHeight);
    }
}

} // namespace kalmo
