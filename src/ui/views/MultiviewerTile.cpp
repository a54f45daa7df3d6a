/*
 * Builds a tile from a black box, which holds the content and the caption, and a frame laid over
 * that box as its sibling. The constructor only creates these parts; layoutBox places them from
 * the tile's size and aspect ratio, on each resize and on a new ratio. A new border colour needs
 * no layout, only a repaint of the frame.
 */
#include "ui/views/MultiviewerTile.h"

#include "ui/style/ConsoleFont.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace kalmo {

namespace {
// The rounded frame; it straddles the box edge, so it lies one pixel beyond the box.
class TileFrame : public QWidget {
public:
    TileFrame(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(QColor color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color_, 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so the path lies 1 pixel inside the widget to keep
        // the whole stroke from being clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }

private:
    QColor color_;
};
} // namespace

QRectF multiviewerTileBox(QSizeF cell, double aspectRatio) {
    const double w = cell.width(), h = cell.height();
    QSizeF box(w, h);
    if (aspectRatio > 0 && h > 0) {
        // A cell wider than the ratio is limited by its height, any other by its width: 400 by 300
        // at 16:9 (1.33 against 1.78) gives a box of 400 by 225, 37.5 below the cell's top.
        if (w / h > aspectRatio)
            box = QSizeF(h * aspectRatio, h);
        else
            box = QSizeF(w, w / aspectRatio);
    }
    return QRectF((w - box.width()) / 2.0, (h - box.height()) / 2.0, box.width(), box.height());
}

MultiviewerTile::MultiviewerTile(const QString& title, QColor borderColor, double aspectRatio, QWidget* content,
                                 QWidget* parent)
    : QWidget(parent), title_(title), borderColor_(borderColor), aspectRatio_(aspectRatio), content_(content) {
    box_ = new QWidget(this);
    QPalette p = box_->palette();
    p.setColor(QPalette::Window, Qt::black);
    box_->setPalette(p);
    box_->setAutoFillBackground(true);
    if (content_) {
        content_->setParent(box_);
        // Changing a widget's parent hides it, so it has to be shown again.
        content_->show();
    }
    caption_ = new QLabel(title_.toUpper(), box_);
    QFont font = caption_->font();
    setConsoleFontSize(font, 11);
    font.setBold(true);
    caption_->setFont(font);
    caption_->setStyleSheet(QStringLiteral("color: white; background: rgba(0, 0, 0, 166); padding: 2px 5px;"));
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A child of the tile, not of the box: the box would clip the pixel by which the frame reaches
    // beyond it.
    frame_ = new TileFrame(borderColor_, this);
}

void MultiviewerTile::setBorderColor(QColor color) {
    borderColor_ = color;
    // The cast holds because the constructor puts a TileFrame in frame_ and nothing else assigns
    // it.
    static_cast<TileFrame*>(frame_)->setColor(color);
}

void MultiviewerTile::setAspectRatio(double ratio) {
    aspectRatio_ = ratio;
    layoutBox();
}

QRect MultiviewerTile::boxRect() const { return box_->geometry(); }

QString MultiviewerTile::captionText() const { return caption_->text(); }

void MultiviewerTile::layoutBox() {
    const QRect box = multiviewerTileBox(QSizeF(size()), aspectRatio_).toRect();
    box_->setGeometry(box);
    if (content_) content_->setGeometry(0, 0, box.width(), box.height());
    // One line at most: the caption never grows beyond the box.
    const QSize hint = caption_->sizeHint();
    // The 8 pixels are the margin of 4 on either side; in a box narrower than that the width stops
    // at 0 instead of going negative.
    const int cw = std::min(hint.width(), std::max(0, box.width() - 8));
    caption_->setGeometry(4, box.height() - 4 - hint.height(), cw, hint.height());
    caption_->raise();
    frame_->setGeometry(box.adjusted(-1, -1, 1, 1));
    frame_->raise();
}

void MultiviewerTile::resizeEvent(QResizeEvent*) { layoutBox(); }

} // namespace kalmo
