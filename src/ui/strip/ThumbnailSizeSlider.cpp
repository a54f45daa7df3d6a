/*
 * Converts between pointer heights and tile scales, and draws the track that takes the drag. A
 * press or drag on the track computes a scale and hands it to the `write_` callback without
 * changing `scale_`. The knob moves only when the owner answers through setScale(), so it shows
 * the stored scale and not the pointer.
 */
#include "ui/strip/ThumbnailSizeSlider.h"

#include "ui/strip/StripSymbol.h"
#include "ui/style/ConsolePalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace kalmo {

// With h = 100 and y = 25 the result is 0.7 + 0.9 * 0.75 = 1.375. `h` must be above zero, as it is
// the divisor.
double thumbnailScaleForTrackY(double y, double h) {
    const double clamped = std::clamp(y, 0.0, h);
    return ThumbnailSizeSlider::minScale +
           (ThumbnailSizeSlider::maxScale - ThumbnailSizeSlider::minScale) * (1.0 - clamped / h);
}

// The inverse of thumbnailScaleForTrackY(): a scale of 1.15 in a track 100 high gives 50. The
// scale is not clamped here, so it must lie between minScale and maxScale for the knob to stay on
// the track.
double knobYForScale(double scale, double h) {
    return h * (1.0 - (scale - ThumbnailSizeSlider::minScale) /
                          (ThumbnailSizeSlider::maxScale - ThumbnailSizeSlider::minScale));
}

namespace {
// A photo symbol in the faint secondary colour, `size` points high.
class PhotoSymbol : public QWidget {
public:
    PhotoSymbol(int size, QWidget* parent) : QWidget(parent) {
        setFixedSize(size, size);
        // Presses pass through the picture to the widget behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = ConsolePalette::secondaryText();
        c.setAlphaF(0.5f);
        drawStripSymbol(p, QStringLiteral("photo"), QRectF(rect()), c);
    }
};
} // namespace

class ThumbnailSizeSlider::Track : public QWidget {
public:
    explicit Track(ThumbnailSizeSlider* owner) : QWidget(owner), owner_(owner) {
        // The fixed height also keeps the divisor in the scale conversions above zero.
        setFixedSize(trackWidth, trackHeight);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { drag(e); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) drag(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double h = height(), cx = width() / 2.0;
        p.setBrush(ConsolePalette::insetBackground());
        p.drawRoundedRect(QRectF(cx - 2, 0, 4, h), 2, 2);
        const double y = knobYForScale(owner_->scale_, h);
        p.setBrush(ConsolePalette::accentGreen());
        // The fill runs from the knob down to the bottom; at minScale nothing is left to fill.
        if (h - y > 0) p.drawRoundedRect(QRectF(cx - 2, y, 4, h - y), 2, 2);
        p.drawEllipse(QPointF(cx, y), 7, 7);
    }

private:
    void drag(QMouseEvent* e) {
        // Presses of other buttons arrive here too, and count only while the left button is held.
        if (!(e->buttons() & Qt::LeftButton)) return;
        const double scale = thumbnailScaleForTrackY(e->position().y(), height());
        // The callback may be empty, in which case dragging has no effect.
        if (owner_->write_) owner_->write_(scale);
    }
    ThumbnailSizeSlider* owner_;
};

ThumbnailSizeSlider::ThumbnailSizeSlider(double scale, std::function<void(double)> write, QWidget* parent)
    : QWidget(parent), scale_(scale), write_(std::move(write)), track_(new Track(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new PhotoSymbol(14, this), 0, Qt::AlignHCenter);
    column->addWidget(track_, 0, Qt::AlignHCenter);
    column->addWidget(new PhotoSymbol(8, this), 0, Qt::AlignHCenter);
    setToolTip(QStringLiteral("Drag up to make input tiles bigger, down to make them smaller"));
}

QWidget* ThumbnailSizeSlider::track() const { return track_; }

void ThumbnailSizeSlider::setScale(double scale) {
    // An unchanged scale costs no repaint. `write_` is not called from here, so an owner that
    // calls setScale() from its callback starts no loop.
    if (scale == scale_) return;
    scale_ = scale;
    track_->update();
}

} // namespace kalmo
