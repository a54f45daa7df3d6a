/*
 * Maps a fractional value onto a whole-number slider and back, at 10000 positions per unit. A move
 * by the operator or by moveTo() runs through the slider's valueChanged, which updates the text
 * and emits moved. setValue() blocks that signal and therefore writes the text itself.
 */
#include "ui/overlays/ValueSliderRow.h"

#include "ui/overlays/OverlayText.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace kalmo {

ValueSliderRow::ValueSliderRow(const QString& label, int labelWidth, double minimum, double maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = makeOverlayText(label, {10, QFont::Normal, 0.7}, this);
    label_->setFixedWidth(labelWidth);
    label_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    slider_ = new QSlider(Qt::Horizontal, this);
    // A range of 0.05 to 1 becomes positions 500 to 10000. This runs before the connection below,
    // so lifting the slider from 0 to its minimum emits no moved.
    slider_->setRange(positionOf(minimum), positionOf(maximum));
    // 100 positions, or 0.01, for a single step, and 1000, or 0.1, for a page step.
    slider_->setSingleStep(stepsPerUnit / 100);
    slider_->setPageStep(stepsPerUnit / 10);
    value_ = makeOverlayText(valueText(minimum), {10, QFont::Normal, 0.6, 0, true}, this);
    value_->setFixedWidth(32);
    value_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    row->addWidget(label_);
    row->addWidget(slider_, 1);
    row->addWidget(value_);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        const double v = double(position) / stepsPerUnit;
        value_->setText(valueText(v));
        emit moved(v);
    });
}

// Rounds, since a product that falls just below a whole number would lose a position if it were
// cut off.
int ValueSliderRow::positionOf(double v) const { return int(std::lround(v * stepsPerUnit)); }

double ValueSliderRow::value() const { return double(slider_->value()) / stepsPerUnit; }

void ValueSliderRow::setValue(double v) {
    const QSignalBlocker quiet(slider_);
    slider_->setValue(std::clamp(positionOf(v), slider_->minimum(), slider_->maximum()));
    value_->setText(valueText(v));
}

// Moving to the position the slider already has emits nothing, as valueChanged comes only with a
// change.
void ValueSliderRow::moveTo(double v) { slider_->setValue(positionOf(v)); }

QString ValueSliderRow::valueText(double v) { return QString::asprintf("%.2f", v); }

} // namespace kalmo
