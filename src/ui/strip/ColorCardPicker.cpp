#include "ui/strip/ColorCardPicker.h"

#include <QColorDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalmo {

ColorCardPicker::ColorCardPicker(const QColor& colour, std::function<void(const QColor&)> add, QWidget* parent)
    : QWidget(parent, Qt::Popup), colour_(colour), add_(std::move(add)) {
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
    connect(well_, &QPushButton::clicked, this, [this] {
        const QColor picked = QColorDialog::getColor(colour_, this, QStringLiteral("Card Color"));
        if (picked.isValid()) setSelectedColor(picked);
    });
    connect(addButton_, &QPushButton::clicked, this, [this] {
        if (add_) add_(colour_);
        close();
    });
    setSelectedColor(colour);
}

void ColorCardPicker::setSelectedColor(const QColor& colour) {
    colour_ = colour.toRgb();
    colour_.setAlpha(255);
    well_->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #555;").arg(colour_.name()));
    emit selectedColorChanged(colour_);
}

} // namespace kalmo
