/*
 * Builds one selectable tile for an input and paints its frame and name around a child widget that
 * shows the live signal. The constructor picks that child by input kind: a picture for network and
 * capture-device inputs, a level meter for audio devices, none for other kinds or a null input.
 * The input's changed signal then refreshes the meter and repaints the tile. The selected state is
 * fixed at construction, so showing another choice takes a new tile.
 */
#include "ui/audio/SyncTestCandidateTile.h"

#include "sources/AudioDelayControllable.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/style/SymbolTint.h"
#include "ui/views/FrameView.h"
#include "ui/views/InputContentView.h"

#include <QPainter>
#include <QPainterPath>

namespace kalmo {

namespace {
constexpr int nameHeight = 14;
constexpr int gap = 4;
} // namespace

SyncTestCandidateTile::SyncTestCandidateTile(InputRef input, bool isSelected, std::function<void()> onSelect,
                                             Scheduler* scheduler, QWidget* parent)
    : QAbstractButton(parent), input_(std::move(input)), selected_(isSelected) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setToolTip(input_ ? input_->base()->name() : QString());
    connect(this, &QAbstractButton::clicked, this, [onSelect = std::move(onSelect)] {
        // Calling an empty std::function would throw, so a tile without a handler ignores the
        // click.
        if (onSelect) onSelect();
    });
    // Without an input there is nothing to follow: the tile keeps a black preview and an empty
    // name.
    if (!input_) return;
    const InputKind kind = input_->base()->kind();
    if (kind == InputKind::ndi || kind == InputKind::captureDevice) {
        picture_ = new FrameView(scheduler, this);
        picture_->setGravity(VideoGravity::resizeAspectFill);
        picture_->setProvider(inputPicture(input_));
        picture_->setGeometry(previewRect().adjusted(2, 2, -2, -2));  // the frame stays visible around it
        // Mouse events pass through the child, so a click on the picture still reaches the button.
        picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (kind == InputKind::audioDevice) {
        meter_ = new MiniVUMeter(0.0f, 6, Qt::Horizontal, 4, this);
        // Sits in the lower half, at y = 62 / 2 + 12 = 43, below the waveform symbol, and is 110 -
        // 16 = 94 wide.
        meter_->setGeometry(8, previewHeight / 2 + 12, previewWidth - 16, 8);
        meter_->setAttribute(Qt::WA_TransparentForMouseEvents);
        const auto showLevel = [this] {
            // A source that doesn't offer the delay interface has no level to read here and shows
            // 0.
            const auto* delayed = dynamic_cast<const AudioDelayControllable*>(input_->base().get());
            meter_->setLevel(delayed ? delayed->level() : 0.0f);
        };
        connect(input_.get(), &AnyInputSource::changed, this, showLevel);
        // The signal reports later changes only, so the first level is read by hand.
        showLevel();
    }
    connect(input_.get(), &AnyInputSource::changed, this, [this] { update(); });
}

QSize SyncTestCandidateTile::sizeHint() const { return {previewWidth, previewHeight + gap + nameHeight}; }

void SyncTestCandidateTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF preview = previewRect();
    QPainterPath shape;
    // Half a pixel inwards keeps the one-point outline on whole pixels and inside the preview.
    shape.addRoundedRect(preview.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (!picture_ || !picture_->frame()) p.fillPath(shape, Qt::black);
    if (meter_) {
        QColor tint = ConsolePalette::secondaryText();
        tint.setAlphaF(0.7f);
        paintSymbol(p, QRectF(0, preview.height() / 2 - 22, preview.width(), 24), QStringLiteral("waveform"), tint,
                    18);
    }
    if (selected_)
        p.setPen(QPen(ConsolePalette::accentGreen(), 2));
    else
        p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.drawPath(shape);

    QColor text = ConsolePalette::secondaryText();
    text.setAlphaF(0.8f);
    p.setPen(text);
    p.setFont(systemFont(9));
    const QRect nameRect(0, previewHeight + gap, previewWidth, nameHeight);
    const QString name = input_ ? input_->base()->name() : QString();
    p.drawText(nameRect, Qt::AlignCenter, p.fontMetrics().elidedText(name, Qt::ElideRight, previewWidth));
}

} // namespace kalmo
