#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace kalmo {

// One labelled slider of the overlay windows: the label, a continuous slider over a
// closed range, and the value with two decimals. Moving the slider reports the new
// value; showing a value reports nothing.
class ValueSliderRow : public QWidget {
    Q_OBJECT
public:
    // Slider positions per unit: fine enough to feel continuous.
    static constexpr int stepsPerUnit = 10000;

    ValueSliderRow(const QString& label, int labelWidth, double minimum, double maximum, QWidget* parent = nullptr);

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    // The value the slider stands at.
    double value() const;
    // Shows `v` (the slider stops at the range's ends; the text shows `v` itself).
    void setValue(double v);
    // Moves the slider as the operator would, reporting the value.
    void moveTo(double v);

    QLabel* label() const { return label_; }
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }

    // "%.2f": 0.28 shows as "0.28", 1 as "1.00".
    static QString valueText(double v);

signals:
    void moved(double value);

private:
    int positionOf(double v) const;

    double minimum_;
    double maximum_;
    QLabel* label_;
    QSlider* slider_;
    QLabel* value_;
};

} // namespace kalmo
