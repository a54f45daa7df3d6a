#include "ui/views/PictureInPictureOverlay.h"

#include "core/Log.h"
#include "core/UuidText.h"
#include "mixer/MixerState.h"
#include "render/ChromaKeyedFrameRenderer.h"
#include "ui/views/FrameQImage.h"
#include "ui/views/InputContentView.h"
#include "ui/views/PipOverlayGeometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kalmo {

namespace {

// The white frame of a box: inset by one pixel, corner radius 4, 2 pixels wide, 70%.
class PipBorderFrame : public QWidget {
public:
    explicit PipBorderFrame(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (width() < 1 || height() < 1) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor white(Qt::white);
        white.setAlphaF(0.7f);
        p.setPen(QPen(white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 4, 4);
    }
};

// The keyed picture, stretched to the widget and transparent where the key took the
// colour out. It is scaled once per new picture or size, so moving the box only copies it.
class KeyedBoxPicture : public QWidget {
public:
    explicit KeyedBoxPicture(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setImage(FramePtr image) {
        image_ = std::move(image);
        scaled_ = QImage();
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override { scaled_ = QImage(); }
    void paintEvent(QPaintEvent*) override {
        if (!image_ || width() < 1 || height() < 1) return;
        if (scaled_.isNull() || scaled_.size() != size()) {
            const QImage source = imageOverFrame(image_);
            if (source.isNull()) return;
            scaled_ = source.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        QPainter p(this);
        p.drawImage(0, 0, scaled_);
    }

private:
    FramePtr image_;
    QImage scaled_;
};

// Three box blurs of the alpha channel in each direction: close to a Gaussian.
void blurAlpha(QImage& alpha, int radius) {
    if (radius < 1) return;
    const int w = alpha.width(), h = alpha.height();
    std::vector<int> line;
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        line.resize(std::size_t(n));
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> uchar& {
                return horizontal ? alpha.scanLine(l)[i] : alpha.scanLine(i)[l];
            };
            for (int i = 0; i < n; ++i) line[std::size_t(i)] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += line[std::size_t(std::clamp(i, 0, n - 1))];
            const int span = 2 * radius + 1;
            for (int i = 0; i < n; ++i) {
                at(i) = uchar(sum / span);
                sum += line[std::size_t(std::clamp(i + radius + 1, 0, n - 1))];
                sum -= line[std::size_t(std::clamp(i - radius, 0, n - 1))];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// Black at half opacity, blurred by `radius`, around a box of `size`; the picture is
// larger than the box by the radius on every side.
QImage boxShadow(QSize size, int radius) {
    QImage alpha(size.width() + 2 * radius, size.height() + 2 * radius, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.fillRect(QRect(QPoint(radius, radius), size), QColor(0, 0, 0, 128));
    }
    blurAlpha(alpha, std::max(1, radius / 3));
    return alpha.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

PictureInPictureOverlay::PictureInPictureOverlay(MixerState& mixer, Scheduler& scheduler,
                                                 std::optional<std::size_t> liveSlot, QWidget* parent)
    : PipBoxWidget(parent), mixer_(mixer), scheduler_(scheduler), liveSlot_(liveSlot),
      renderer_(new ChromaKeyedFrameRenderer(scheduler, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    box_ = new QWidget(this);
    // The overlay itself takes the box's mouse events.
    box_->setAttribute(Qt::WA_TransparentForMouseEvents);
    box_->hide();
    border_ = new PipBorderFrame(box_);
    connect(renderer_, &ChromaKeyedFrameRenderer::imageChanged, this, [this](const FramePtr& image) {
        if (keyed_ && content_) static_cast<KeyedBoxPicture*>(content_)->setImage(image);
    });
    connect(&mixer_, &MixerState::inputsChanged, this, [this] { refresh(); });
}

PictureInPictureOverlay::~PictureInPictureOverlay() { stopKeyedPreview(); }

void PictureInPictureOverlay::setSlot(const PictureInPictureConfig& slot) {
    if (hasSlot_ && slot == slot_) return;
    const bool first = !hasSlot_;
    const bool wasEnabled = slot_.isEnabled;
    slot_ = slot;
    hasSlot_ = true;
    refresh();
    if (!first && wasEnabled != slot_.isEnabled) enabledChanged(wasEnabled, slot_.isEnabled);
}

void PictureInPictureOverlay::setBackground(const InputRef& background) { background_ = background; }

void PictureInPictureOverlay::setCanvasSize(QSize size) {
    if (size == canvasSize_) return;
    canvasSize_ = size;
    layoutBox();
}

QRect PictureInPictureOverlay::boxRect() const {
    return visible_ ? QRect(geometry().topLeft() + box_->pos(), box_->size()) : QRect();
}

bool PictureInPictureOverlay::isKeyedPreviewRunning() const { return renderer_->timer().isActive(); }

InputRef PictureInPictureOverlay::sourceInput() const {
    return slot_.inputID ? mixer_.input(*slot_.inputID) : nullptr;
}

PictureInPictureOverlay::PreviewInputs PictureInPictureOverlay::previewInputs() const {
    const InputRef source = sourceInput();
    return {slot_.isEnabled, slot_.keying, source ? std::optional<QUuid>(source->id()) : std::nullopt};
}

void PictureInPictureOverlay::refresh() {
    const InputRef input = sourceInput();
    const bool shows = slot_.isEnabled && input;
    const InputRef shown = shows ? input : nullptr;
    const bool keyed = shows && slot_.keying.isEnabled;
    // The keyed picture belongs to one source: another source in the slot (also one
    // that took the place of the old under its id), or one that is missing, starts
    // without it.
    if (shows && (input != keyedSource_.lock() || !input->base()->isAvailable())) {
        renderer_->clear();
        keyedSource_ = input;
    }
    if (shown != shownInput_.lock() || keyed != keyed_ || (shows && !content_)) {
        delete content_;
        content_ = nullptr;
        if (shows) {
            if (keyed) {
                auto* picture = new KeyedBoxPicture(box_);
                // The last keyed picture of this source stays until the next one replaces it.
                picture->setImage(renderer_->image());
                content_ = picture;
            } else {
                content_ = new InputContentView(mixer_, &scheduler_, input, box_);
                content_->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            content_->show();
        }
        shownInput_ = shown;
        keyed_ = keyed;
    }
    visible_ = shows;
    border_->setVisible(slot_.showBorder);
    border_->raise();
    box_->setVisible(shows);
    // Only a live box on screen takes the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents, !(shows && liveSlot_));
    layoutBox();

    const PreviewInputs now = previewInputs();
    if (now != previewInputs_) {
        previewInputs_ = now;
        if (isVisible())
            startKeyedPreview();
        else
            stopKeyedPreview();
    }
}

void PictureInPictureOverlay::layoutBox() {
    const QRect box = pipBoxPixels(slot_, canvasSize_);
    const bool resized = box.size() != box_->size();
    // The widget is the box with room for its shadow around it.
    setGeometry(box.adjusted(-shadowRadius, -shadowRadius, shadowRadius, shadowRadius));
    box_->setGeometry(QRect(QPoint(shadowRadius, shadowRadius), box.size()));
    const QRect content = pipContentRect(slot_, QSizeF(box.size())).toAlignedRect();
    if (content_) content_->setGeometry(content);
    border_->setGeometry(0, 0, box.width(), box.height());
    if (resized || shadow_.isNull()) shadow_ = box.isEmpty() ? QImage() : boxShadow(box.size(), shadowRadius);
    // The keyed picture is made at the size it is shown at, not at the source's.
    const qreal ratio = devicePixelRatioF();
    renderer_->setPreviewSize(QSize(std::max(1, int(std::ceil(content.width() * ratio))),
                                    std::max(1, int(std::ceil(content.height() * ratio)))));
}

void PictureInPictureOverlay::paintEvent(QPaintEvent*) {
    // A keyed box is see-through: a shadow under it would darken what the key let through.
    if (!visible_ || keyed_ || shadow_.isNull()) return;
    QPainter p(this);
    p.setClipRegion(QRegion(rect()) - QRegion(box_->geometry()));
    p.drawImage(0, 0, shadow_);
}

void PictureInPictureOverlay::showEvent(QShowEvent*) { startKeyedPreview(); }

void PictureInPictureOverlay::hideEvent(QHideEvent*) { stopKeyedPreview(); }

void PictureInPictureOverlay::enabledChanged(bool old, bool now) {
    // Only live boxes trace: the frozen copies follow them.
    if (liveSlot_) {
        const QString line = QStringLiteral("🎬 PIP slot %1 config.isEnabled %2 -> %3, isVisible now=%4")
                                 .arg(uuidText(slot_.id), boolText(old), boolText(now), boolText(visible_));
        consoleLine(line);
        if (diagnostics_) diagnostics_(line);
    }
    if (isVisible()) startKeyedPreview();
}

// ---- keyed preview ------------------------------------------------------------------

void PictureInPictureOverlay::startKeyedPreview() {
    renderer_->setTimer({});
    if (!(slot_.isEnabled && slot_.keying.isEnabled && sourceInput())) return;
    QPointer<PictureInPictureOverlay> self(this);
    renderer_->setTimer(scheduler_.every(keyedRefreshInterval, [self] {
        if (self) self->renderKeyed();
    }));
    renderKeyed();
}

void PictureInPictureOverlay::stopKeyedPreview() { renderer_->setTimer({}); }

void PictureInPictureOverlay::renderKeyed() {
    const InputRef source = sourceInput();
    // A source that went missing keeps no picture on screen.
    if (source && !source->base()->isAvailable()) {
        renderer_->clear();
        return;
    }
    renderer_->render(source, background_, slot_.keying);
}

// ---- dragging -----------------------------------------------------------------------

void PictureInPictureOverlay::dragChanged(QPointF translation) {
    if (!liveSlot_) return;
    const auto& layout = mixer_.pictureInPictures();
    if (*liveSlot_ >= layout.size()) return;
    if (!dragStartCenter_) {
        const auto& live = layout[*liveSlot_];
        dragStartCenter_ = QPointF(live.centerX, live.centerY);
    }
    if (const auto center = pipDraggedCenter(*dragStartCenter_, translation, QSizeF(canvasSize_))) writeCenter(*center);
}

void PictureInPictureOverlay::dragEnded() { dragStartCenter_.reset(); }

void PictureInPictureOverlay::writeCenter(QPointF center) {
    PictureInPictureList layout = mixer_.pictureInPictures();
    auto& slot = layout[*liveSlot_];
    if (slot.centerX == center.x() && slot.centerY == center.y()) return;
    slot.centerX = center.x();
    slot.centerY = center.y();
    // A direct write: the box moves at once, without a PIP fade.
    mixer_.setPictureInPictures(layout);
}

void PictureInPictureOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !visible_ || !liveSlot_ || !box_->geometry().contains(event->pos())) {
        event->ignore();
        return;
    }
    pressPosition_ = event->globalPosition();
    dragging_ = false;
    event->accept();
}

void PictureInPictureOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPosition_) {
        event->ignore();
        return;
    }
    const QPointF translation = event->globalPosition() - *pressPosition_;
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < minimumDragDistance) return;
    dragging_ = true;
    dragChanged(translation);
}

void PictureInPictureOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressPosition_) {
        event->ignore();
        return;
    }
    pressPosition_.reset();
    if (dragging_) dragEnded();
    dragging_ = false;
}

} // namespace kalmo
