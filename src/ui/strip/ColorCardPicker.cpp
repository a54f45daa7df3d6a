#include "ui/strip/ColorCardPicker.h"

#include <QApplication>
#include <QColorDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalmo {

// A popup window closes as soon as another window (the colour dialog) takes the mouse,
// so the popover is a frameless tool window that closes itself on a click elsewhere.
ColorCardPicker::ColorCardPicker(const QColor& colour, std::function<void(const QColor&)> add, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), colour_(colour), add_(std::move(add)) {
    setFixedWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    well_ = new QPushButton(this);
    well_->setAccessibleName(QStringLiteral("Card Color"));
    well_->setFixedHeight(24);
    addButton_ = new QPushButton(QStringLiteral("Add Color Card"), this);
    addButton_->setDefault(true);
    column->addWidget(well_);
    column->addWidget(addButton_);
    connect(well_, &QPushButton::clicked, this, &ColorCardPicker::chooseColor);
    connect(addButton_, &QPushButton::clicked, this, [this] {
        if (add_) add_(colour_);
        close();
    });
    setSelectedColor(colour);
    qApp->installEventFilter(this);
}

ColorCardPicker::~ColorCardPicker() { qApp->removeEventFilter(this); }

void ColorCardPicker::setSelectedColor(const QColor& colour) {
    colour_ = colour.toRgb();
    colour_.setAlpha(255);
    well_->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #555;").arg(colour_.name()));
    emit selectedColorChanged(colour_);
}

void ColorCardPicker::chooseColor() {
    choosing_ = true;
    const QColor picked = QColorDialog::getColor(colour_, this, QStringLiteral("Card Color"));
    choosing_ = false;
    if (picked.isValid()) setSelectedColor(picked);
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

bool ColorCardPicker::isOwnWindow(const QWidget* window) const {
    for (const QWidget* w = window; w; w = w->parentWidget())
        if (w == this) return true;
    return false;
}

bool ColorCardPicker::eventFilter(QObject* watched, QEvent* event) {
    // A press anywhere else in the application dismisses the popover, as a popover is
    // dismissed; nothing does while its colour dialog is open.
    if (event->type() == QEvent::MouseButtonPress && isVisible() && !choosing_) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !isOwnWindow(widget->window())) close();
    }
    return false;
}

void ColorCardPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kalmo
