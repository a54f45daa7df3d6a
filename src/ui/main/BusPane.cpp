/*
 * Builds a title line over a free area and fits a framed picture into that area by hand. The frame
 * and its children are in no layout: layoutPicture places them whenever the pane or area changes
 * size or the canvas mode changes. The caption, the picture's widget and the border are stacked in
 * that order, so a picture hides the caption and the border stays above both. setInput hands the
 * input to the picture and keeps the caption following its name.
 */
#include "ui/main/BusPane.h"

#include "ui/main/MonitorFit.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <cmath>

namespace kalmo {

namespace {

// The bus-coloured border, drawn over the picture.
class PaneBorder : public QWidget {
public:
    PaneBorder(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
        // The border covers the whole picture, so without this it would swallow the mouse events
        // meant for the widgets beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path; moving the path in by half of 3, which is 1.5, keeps the
        // full stroke within the widget.
        const double half = BusPane::borderWidth / 2;
        p.setPen(QPen(colour_, BusPane::borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), BusPane::cornerRadius,
                          BusPane::cornerRadius);
    }

private:
    QColor colour_;
};

} // namespace

BusPane::BusPane(const QString& title, const QColor& borderColor, bool crossfadeEnabled, bool showsCompositedCanvas,
                 QWidget* accessory, std::unique_ptr<MonitorPicture> picture, QWidget* parent)
    : QWidget(parent), borderColor_(borderColor), crossfadeEnabled_(crossfadeEnabled),
      showsCompositedCanvas_(showsCompositedCanvas), picture_(std::move(picture)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    title_ = new QLabel(title, this);
    QFont titleFont = title_->font();
    setConsoleFontSize(titleFont, 11);
    titleFont.setBold(true);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    title_->setFont(titleFont);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(borderColor_.name()));
    auto* titleLine = new QHBoxLayout;
    if (accessory) {
        titleLine->addWidget(title_);
        titleLine->addStretch(1);
        accessory->setParent(this);
        titleLine->addWidget(accessory);
    } else {
        titleLine->addWidget(title_, 0, Qt::AlignHCenter);
    }
    column->addLayout(titleLine);

    area_ = new QWidget(this);
    area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    area_->setMinimumSize(0, 0);
    column->addWidget(area_, 1);

    // A child of the area but outside any layout, so its position is free for layoutPicture to
    // set.
    frame_ = new QWidget(area_);
    frame_->setAutoFillBackground(true);
    QPalette pal = frame_->palette();
    pal.setColor(QPalette::Window, ConsolePalette::panelBackground());
    frame_->setPalette(pal);

    caption_ = new QLabel(frame_);
    caption_->setAlignment(Qt::AlignCenter);
    QColor captionColour = ConsolePalette::secondaryText();
    captionColour.setAlphaF(0.6f);
    caption_->setStyleSheet(QStringLiteral("color: %1;").arg(captionColour.name(QColor::HexArgb)));
    // The adapter stays owned by picture_, while its widget becomes the frame's child; the widget
    // may be null and is tested at each use.
    if (picture_ && picture_->widget()) picture_->widget()->setParent(frame_);
    border_ = new PaneBorder(borderColor_, frame_);

    // The layout can resize the area while the pane keeps its size, for instance when the title
    // line grows, and resizeEvent would miss that.
    area_->installEventFilter(this);
    updateCaption();
}

// The picture adapter goes first; its widget goes with the frame.
BusPane::~BusPane() = default;

QString BusPane::title() const { return title_->text(); }

QString BusPane::captionText() const { return caption_->text(); }

void BusPane::setInput(const InputRef& input) {
    const bool same = input == input_;
    if (!same) {
        // Stops the former input from driving the caption; on the first call the connection is
        // empty and this does nothing.
        disconnect(inputChanged_);
        input_ = input;
        if (input_) inputChanged_ = connect(input_.get(), &AnyInputSource::changed, this, &BusPane::updateCaption);
    }
    // Runs for an unchanged input as well, leaving the picture to decide whether there is anything
    // to do.
    if (picture_) picture_->setInput(input_);
    updateCaption();
}

void BusPane::setCanvasMode(CanvasMode mode) {
    if (mode == canvasMode_) return;
    canvasMode_ = mode;
    layoutPicture();
}

// The frame's position is relative to the area, so it is mapped into the pane's coordinates.
QRect BusPane::pictureRect() const { return QRect(area_->mapTo(this, frame_->pos()), frame_->size()); }

void BusPane::updateCaption() {
    caption_->setText(input_ ? input_->base()->name() : QStringLiteral("No source"));
}

void BusPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPicture();
}

bool BusPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) layoutPicture();
    return QWidget::eventFilter(watched, event);
}

// Rounds the fitted size to whole pixels first and centres that. If the fit is 400 x 225 in a 400
// x 300 area, the top margin is 75 / 2 = 37.5, rounded to 38.
void BusPane::layoutPicture() {
    const QSizeF room = area_->size();
    const QSizeF size = monitorPictureSize(room, monitorAspect(showsCompositedCanvas_, canvasMode_));
    const QSize whole(int(std::lround(size.width())), int(std::lround(size.height())));
    const QPoint origin(int(std::lround((room.width() - whole.width()) / 2)),
                        int(std::lround((room.height() - whole.height()) / 2)));
    frame_->setGeometry(QRect(origin, whole));
    // The children sit inside the frame, so their rectangle starts at 0,0 and not at the frame's
    // origin.
    const QRect inside(QPoint(0, 0), whole);
    caption_->setGeometry(inside);
    if (picture_ && picture_->widget()) picture_->widget()->setGeometry(inside);
    border_->setGeometry(inside);
    border_->raise();
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(inside), cornerRadius, cornerRadius);
    // The mask clips the frame together with its children, so the picture's square corners do not
    // stick out past the rounded border.
    frame_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

} // namespace kalmo
