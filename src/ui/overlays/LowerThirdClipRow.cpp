/*
 * Builds one playlist row around a shared clip and the manager that plays it. Name, thumbnail and
 * slot follow signals from the clip and its media, while the slot picker writes to the clip and
 * the three buttons call the manager. The row shares ownership of the clip, and its thumbnail
 * shares ownership of the media, so both outlive their removal from the playlist for as long as
 * the row exists. The clip and its media input must not be null.
 */
#include "ui/overlays/LowerThirdClipRow.h"

#include "overlays/LowerThirdsManager.h"
#include "sources/MediaFileInput.h"
#include "ui/overlays/OverlayText.h"
#include "ui/style/SymbolTint.h"
#include "ui/views/FrameQImage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>

namespace kalmo {

namespace {

// The clip's first picture filling a small rounded box, or the inset colour until the
// picture has been made.
class ClipThumbnail : public QWidget {
public:
    ClipThumbnail(std::shared_ptr<MediaFileInput> media, QWidget* parent) : QWidget(parent), media_(std::move(media)) {
        setFixedSize(LowerThirdClipRow::thumbnailSize);
        // The picture may arrive after the row is shown, so its arrival triggers a repaint.
        connect(media_.get(), &MediaFileInput::thumbnailChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(area, 3, 3);
        // The clip path is confined to this save and restore pair; left active, it would cut away
        // the outer half of the border drawn afterwards.
        p.save();
        p.setClipPath(shape);
        const QImage picture = imageOverFrame(media_->thumbnail());
        if (picture.isNull()) {
            p.fillRect(rect(), ConsolePalette::insetBackground());
        } else {
            // Fill the box, cutting off what sticks out.
            const QSizeF fill = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(0, 0), fill);
            target.moveCenter(QRectF(rect()).center());
            p.drawImage(target, picture);
        }
        p.restore();
        p.setPen(QPen(ConsolePalette::panelBorder(), 1));
        p.drawPath(shape);
    }

private:
    std::shared_ptr<MediaFileInput> media_;
};

// Auto-raise leaves the button without a frame until the pointer is over it, so only the tinted
// symbol shows in the row.
QToolButton* symbolButton(const QString& symbol, const QColor& colour, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(QIcon(tintedSymbol(symbol, colour, 16, 2.0)));
    b->setIconSize(QSize(14, 14));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

LowerThirdClipRow::LowerThirdClipRow(LowerThirdsManager& manager, LowerThirdClipRef clip, QWidget* parent)
    : QWidget(parent), manager_(manager), clip_(std::move(clip)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(10);

    thumbnail_ = new ClipThumbnail(clip_->mediaInput(), this);
    name_ = makeOverlayText(clip_->mediaInput()->name(), {12, QFont::Normal, 1.0}, this);
    // The name comes from the media, so plain text keeps one containing markup characters from
    // being drawn as rich text.
    name_->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(40);
    // Ignoring the size hint stops a long name from widening the row; the label takes the space
    // left over, down to its 40 pixel minimum.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(clip_->mediaInput().get(), &InputSource::nameChanged, name_, &QLabel::setText);

    auto* slotGroup = new QWidget(this);
    slotGroup->setToolTip(QStringLiteral("Which PIP slot this clip always plays into"));
    auto* slotRow = new QHBoxLayout(slotGroup);
    slotRow->setContentsMargins(0, 0, 0, 0);
    slotRow->setSpacing(4);
    slotRow->addWidget(makeOverlayText(QStringLiteral("PIP"), {10, QFont::DemiBold, 0.6}, slotGroup));
    slotPicker_ = new QComboBox(slotGroup);
    slotPicker_->setFixedWidth(50);
    slotPicker_->setAccessibleName(QStringLiteral("PIP slot"));
    // Each entry carries its slot number as data, so index 0 stands for slot 1 and code goes
    // through the data rather than the index.
    for (int n = 1; n <= slotCount; ++n) slotPicker_->addItem(QString::number(n), n);
    slotRow->addWidget(slotPicker_);
    // A clip on air stays where it is; the new slot counts from the next Play.
    connect(slotPicker_, &QComboBox::activated, this,
            [this](int i) { clip_->setTargetPIPSlot(slotPicker_->itemData(i).toInt()); });
    // Listens to the clip rather than the picker, so a slot changed from elsewhere shows here too.
    connect(clip_.get(), &LowerThirdClip::targetPIPSlotChanged, this, [this] { showSlot(); });

    play_ = symbolButton(QStringLiteral("play.fill"), ConsolePalette::accentGreen(), this);
    play_->setAccessibleName(QStringLiteral("Play"));
    stop_ = symbolButton(QStringLiteral("stop.fill"), ConsolePalette::secondaryText(), this);
    stop_->setAccessibleName(QStringLiteral("Stop"));
    remove_ = symbolButton(QStringLiteral("xmark.circle"), SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.6),
                           this);
    remove_->setAccessibleName(QStringLiteral("Remove"));
    // The buttons act on the clip of this row; the row may go while its button runs.
    const std::weak_ptr<LowerThirdClip> weak = clip_;
    // Handlers hold neither clip nor manager alive between clicks. During a click the locked
    // pointer keeps the clip alive until the call returns, even when removeClip() drops it from
    // the playlist, and a manager already destroyed reads as null.
    QPointer<LowerThirdsManager> m(&manager_);
    connect(play_, &QToolButton::clicked, this, [weak, m] {
        if (auto c = weak.lock(); c && m) m->play(*c);
    });
    connect(stop_, &QToolButton::clicked, this, [weak, m] {
        if (auto c = weak.lock(); c && m) m->stop(*c);
    });
    connect(remove_, &QToolButton::clicked, this, [weak, m] {
        if (auto c = weak.lock(); c && m) m->removeClip(*c);
    });

    row->addWidget(thumbnail_);
    row->addWidget(name_, 1);
    row->addWidget(slotGroup);
    row->addWidget(play_);
    row->addWidget(stop_);
    row->addWidget(remove_);
    showSlot();
}

// Brings the picker and both tooltips in line with the clip. The constructor calls it last because
// it needs the picker and the buttons to exist.
void LowerThirdClipRow::showSlot() {
    const qint64 n = clip_->targetPIPSlot();
    {
        const QSignalBlocker quiet(slotPicker_);
        // Looks the slot up by its data: slot 3 gives index 2. A slot outside 1 to 5 gives -1,
        // which leaves the picker with no selection.
        slotPicker_->setCurrentIndex(slotPicker_->findData(int(n)));
    }
    play_->setToolTip(QStringLiteral("Play — fades into PIP %1").arg(n));
    stop_->setToolTip(QStringLiteral("Stop — fades PIP %1 out early").arg(n));
}

} // namespace kalmo
