/*
 * Shows one slot's picture in nested widgets: a box at the slot's place, the picture inside it and
 * a white frame on top. A new slot or a change of the mixer's inputs leads to rebuild(), which
 * replaces the picture widget only when the input or the keyed state differs, and then calls
 * layoutBox(). A resize goes straight to layoutBox() and keeps the picture. As the picture is a
 * child of the box, whatever the crop pushes past the box's edges is clipped.
 */
#include "ui/views/PipBoxView.h"

#include "mixer/MixerState.h"
#include "ui/views/InputContentView.h"
#include "ui/views/KeyedCrossfadeView.h"

#include <QPainter>
#include <algorithm>

namespace kalmo {

namespace {
// The white frame of a box: inset by one pixel, corner radius 4, 2 pixels wide, 70%.
class PipBorderFrame : public QWidget {
public:
    explicit PipBorderFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (width() < 1 || height() < 1) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor white(Qt::white);
        white.setAlphaF(0.7f);
        p.setPen(QPen(white, 2));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the outline, so the inset of 1 keeps its full 2 pixels inside the
        // widget.
        p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 4, 4);
    }
};
} // namespace

// With cropLeft 0.2 and no other crop, a box 100 wide gives a span of 0.8, a picture 125 wide and
// x = -12.5 - 12.5 = -25, so the cropped fifth lies left of the box. The floor of 0.01 keeps the
// divisors positive when the crops add up to 1 or more.
QRectF pipContentRect(const PictureInPictureConfig& slot, QSizeF box) {
    const double spanX = std::max(0.01, 1.0 - slot.cropLeft - slot.cropRight);
    const double spanY = std::max(0.01, 1.0 - slot.cropTop - slot.cropBottom);
    const double sw = box.width() / spanX, sh = box.height() / spanY;
    // Top-left origin: the left and top crops move the content up and left.
    const double x = (box.width() - sw) / 2.0 - (slot.cropLeft - slot.cropRight) * sw / 2.0;
    const double y = (box.height() - sh) / 2.0 - (slot.cropTop - slot.cropBottom) * sh / 2.0;
    return QRectF(x, y, sw, sh);
}

bool pipBoxShows(const PictureInPictureConfig& slot, const MixerState& mixer) {
    return slot.isEnabled && slot.inputID && mixer.input(*slot.inputID);
}

PipBoxView::PipBoxView(MixerState& mixer, Scheduler& scheduler, QWidget* parent)
    : PipBoxWidget(parent), mixer_(mixer), scheduler_(scheduler) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    box_ = new QWidget(this);
    box_->hide();
    border_ = new PipBorderFrame(box_);
    connect(&mixer_, &MixerState::inputsChanged, this, [this] { rebuild(); });
}

void PipBoxView::setSlot(const PictureInPictureConfig& slot) {
    if (slot == slot_ && content_) return;
    slot_ = slot;
    rebuild();
}

void PipBoxView::setBackground(const InputRef& background) { background_ = background; }

// Asks for visibility relative to this widget, so the answer holds even while the canvas itself is
// hidden.
QRect PipBoxView::boxRect() const { return box_->isVisibleTo(this) ? box_->geometry() : QRect(); }

void PipBoxView::rebuild() {
    const bool shows = pipBoxShows(slot_, mixer_);
    const InputRef input = shows ? mixer_.input(*slot_.inputID) : nullptr;
    const std::optional<QUuid> inputId = input ? std::optional<QUuid>(input->id()) : std::nullopt;
    const bool keyed = shows && slot_.keying.isEnabled;
    if (inputId != shownInput_ || keyed != keyed_ || !content_) {
        delete content_;
        content_ = nullptr;
        if (input) {
            if (keyed)
                content_ = new KeyedCrossfadeView(mixer_, scheduler_, input, slot_.keying, false, box_);
            else
                content_ = new InputContentView(mixer_, &scheduler_, input, box_);
            content_->show();
        }
        shownInput_ = inputId;
        keyed_ = keyed;
    } else if (auto* k = qobject_cast<KeyedCrossfadeView*>(content_)) {
        // Same input and still keyed: the existing widget takes the new key settings in place.
        k->setConfig(slot_.keying);
    }
    border_->setVisible(slot_.showBorder);
    // A newly created picture is stacked above its older siblings and would cover the frame.
    border_->raise();
    box_->setVisible(shows);
    layoutBox();
}

void PipBoxView::layoutBox() {
    const double W = width(), H = height();
    const double pw = slot_.width * W, ph = slot_.height * H;
    const QRectF box(slot_.centerX * W - pw / 2.0, slot_.centerY * H - ph / 2.0, pw, ph);
    // Rounds outwards: edges at 37.5 and 62.5 become 37 and 63, 26 pixels for a width of 25. The
    // picture and the frame are therefore laid out from the box's real pixel size.
    box_->setGeometry(box.toAlignedRect());
    const QSize size = box_->size();
    if (content_) {
        // A keyed picture fills the box as it is; the slot's crop applies to both kinds.
        content_->setGeometry(pipContentRect(slot_, QSizeF(size)).toAlignedRect());
    }
    border_->setGeometry(0, 0, size.width(), size.height());
}

void PipBoxView::resizeEvent(QResizeEvent*) { layoutBox(); }

} // namespace kalmo
