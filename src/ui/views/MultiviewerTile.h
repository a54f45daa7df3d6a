#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QLabel;

namespace kalmo {

// The picture box of a tile in a cell of `cell` size: as large as fits at the aspect
// ratio (width over height), centred; the whole cell when the ratio or the height is
// not above 0.
QRectF multiviewerTileBox(QSizeF cell, double aspectRatio);

// A framed, captioned box for one picture of the multiviewer: on black, the picture
// (or nothing), the title in capitals in the bottom-left corner, and a rounded frame
// in the border colour. The box keeps its aspect ratio, centred in the tile.
class MultiviewerTile : public QWidget {
    Q_OBJECT
public:
    // The tile takes `content` (may be null: an empty box) as its child.
    MultiviewerTile(const QString& title, QColor borderColor, double aspectRatio, QWidget* content,
                    QWidget* parent = nullptr);

    QString title() const { return title_; }
    QColor borderColor() const { return borderColor_; }
    double aspectRatio() const { return aspectRatio_; }
    QWidget* content() const { return content_; }
    void setBorderColor(QColor color);
    void setAspectRatio(double ratio);
    // The picture box in tile coordinates.
    QRect boxRect() const;
    // The caption as shown.
    QString captionText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutBox();

    QString title_;
    QColor borderColor_;
    double aspectRatio_;
    QWidget* box_;
    QWidget* content_;
    QLabel* caption_;
    QWidget* frame_;
};

} // namespace kalmo
