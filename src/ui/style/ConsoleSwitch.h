#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kalmo {

// A labelled on/off switch: the label, then a rounded track whose knob sits right and
// whose track takes the tint while on. Clicking anywhere on it flips it (`toggled`).
class ConsoleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    ConsoleSwitch(const QString& label, const QColor& tint, QWidget* parent = nullptr);

    QColor tint() const { return tint_; }
    // The track's fill in the present state.
    QColor trackColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF trackRect() const;

    QColor tint_;
};

} // namespace kalmo
