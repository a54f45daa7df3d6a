/*
 * Shows the loop player's state as one of two looks and passes the operator's choices on to the
 * player. Both looks live in one row and refresh decides which widgets are visible. chooseFile and
 * clear change the player alone; its urlChanged signal then brings refresh, so a loop loaded or
 * cleared elsewhere shows up the same way. The border is painted by hand from the same loaded_
 * flag.
 */
#include "ui/main/BackgroundLoopSlot.h"

#include "sources/BackgroundLoopPlayer.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kalmo {

const QString BackgroundLoopSlot::toolTipText =
    QStringLiteral("A looping backdrop video filling the extra width around Program's centered content in 2 x 4K mode");

namespace {

QString colourWithAlpha(QColor c, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The dialog returns an empty path on cancel; turning that into nullopt makes chooseFile leave the
// present loop alone.
std::optional<QString> chooseMovieFile(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(
        parent, QString(), QString(), QStringLiteral("Movies (*.mov *.mp4 *.m4v *.mkv *.avi *.webm *.mpg *.mpeg)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

} // namespace

// An unset std::function tests false, so the file dialog steps in and chooser_ can be called
// without a check.
BackgroundLoopSlot::BackgroundLoopSlot(BackgroundLoopPlayer& loop, FileChooser chooser, QWidget* parent)
    : QWidget(parent), loop_(loop), chooser_(chooser ? std::move(chooser) : FileChooser(chooseMovieFile)) {
    setToolTip(toolTipText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);

    QFont small = font();
    small.setPixelSize(11);
    const QString dim = colourWithAlpha(ConsolePalette::secondaryText(), 0.8);

    addButton_ = new QToolButton(this);
    addButton_->setText(QStringLiteral("Add background loop"));
    addButton_->setIcon(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")));
    addButton_->setIconSize(QSize(11, 11));
    addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton_->setAutoRaise(true);
    QFont medium = small;
    medium.setWeight(QFont::Medium);
    addButton_->setFont(medium);
    addButton_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }").arg(dim));
    connect(addButton_, &QToolButton::clicked, this, &BackgroundLoopSlot::chooseFile);
    row->addWidget(addButton_);

    icon_ = new QLabel(this);
    icon_->setPixmap(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")).pixmap(11, 11));
    row->addWidget(icon_);
    name_ = new QLabel(this);
    name_->setFont(small);
    name_->setStyleSheet(QStringLiteral("color: %1;").arg(dim));
    name_->setMaximumWidth(maxNameWidth);
    row->addWidget(name_);
    clearButton_ = new QToolButton(this);
    clearButton_->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    clearButton_->setIconSize(QSize(11, 11));
    clearButton_->setAutoRaise(true);
    clearButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(clearButton_, &QToolButton::clicked, this, &BackgroundLoopSlot::clear);
    row->addWidget(clearButton_);

    connect(&loop_, &BackgroundLoopPlayer::urlChanged, this, &BackgroundLoopSlot::refresh);
    // Must come after all the widgets exist, as it touches each of them; it also picks up a loop
    // loaded before this slot was made.
    refresh();
}

// Returns the text as elided by refresh, which can be shorter than the file's name.
QString BackgroundLoopSlot::shownName() const { return loaded_ ? name_->text() : QString(); }

void BackgroundLoopSlot::chooseFile() {
    if (const std::optional<QString> path = chooser_(this)) loop_.load(*path);
}

void BackgroundLoopSlot::clear() { loop_.clear(); }

void BackgroundLoopSlot::refresh() {
    const std::optional<QString> url = loop_.url();
    loaded_ = url.has_value();
    // Hidden widgets take no room in the layout, so the two looks never stand side by side.
    addButton_->setVisible(!loaded_);
    icon_->setVisible(loaded_);
    name_->setVisible(loaded_);
    clearButton_->setVisible(loaded_);
    if (loaded_) {
        // Drops the last extension alone: "stage.loop.mp4" becomes "stage.loop".
        const QString base = QFileInfo(*url).completeBaseName();
        name_->setText(name_->fontMetrics().elidedText(base, Qt::ElideRight, maxNameWidth));
    } else {
        name_->clear();
    }
    updateGeometry();
    // The border depends on loaded_, so it needs repainting even where the size stays the same.
    update();
}

void BackgroundLoopSlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1-pixel pen is centred on its path; the half-pixel inset keeps the whole line inside the
    // widget and on whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(shape, ConsolePalette::insetBackground());
    QPen pen(ConsolePalette::panelBorder(), 1);
    // Dash lengths count in pen widths, so at width 1 this is 4 pixels on and 4 off.
    if (!loaded_) pen.setDashPattern({4, 4});
    p.setPen(pen);
    p.drawPath(shape);
}

} // namespace kalmo
