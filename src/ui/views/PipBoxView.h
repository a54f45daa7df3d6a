#pragma once

#include "core/Scheduler.h"
#include "ui/views/PipBoxWidget.h"

#include <QRectF>

namespace kalmo {

class MixerState;

// Where a slot's picture lies inside its box of `box` size so that the part between
// the slot's crop edges fills the box (a crop leaving less than 1% counts as 1%).
QRectF pipContentRect(const PictureInPictureConfig& slot, QSizeF box);
// Whether a slot draws a box: switched on, with an input that is in the show.
bool pipBoxShows(const PictureInPictureConfig& slot, const MixerState& mixer);

// A PIP box that only shows: the slot's input (keyed when the slot's key is on,
// otherwise with the input's own crop and aspect mode), the slot's crop, and the
// border when asked. Takes no mouse input.
class PipBoxView : public PipBoxWidget {
    Q_OBJECT
public:
    PipBoxView(MixerState& mixer, Scheduler& scheduler, QWidget* parent = nullptr);

    void setSlot(const PictureInPictureConfig& slot) override;
    void setBackground(const InputRef& background) override;
    const PictureInPictureConfig& slot() const { return slot_; }
    // The box's rectangle in this widget; empty while no box shows.
    QRect boxRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void layoutBox();

    MixerState& mixer_;
    Scheduler& scheduler_;
    PictureInPictureConfig slot_;
    InputRef background_;
    QWidget* box_;
    QWidget* content_ = nullptr;
    QWidget* border_;
    bool keyed_ = false;
    std::optional<QUuid> shownInput_;
};

} // namespace kalmo
