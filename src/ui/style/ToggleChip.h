#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

namespace kalmo {

// The chip's caption colour: white while on, the secondary text colour while off.
QColor toggleChipTextColor(bool isActive);
// The chip's fill: its own colour while on, the inset background while off.
QColor toggleChipFillColor(bool isActive, const QColor& activeColor);

// A small labelled on/off chip that takes the whole width it is given. A click runs the
// action once; the chip never changes its own state: the owner sets it with setActive()
// from the model the action changed.
class ToggleChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double fontPointSize = 10;
    static constexpr int verticalMargin = 3;
    static constexpr double cornerRadius = 3;

    ToggleChip(const QString& label, bool isActive, const QColor& activeColor, std::function<void()> action,
               QWidget* parent = nullptr);

    QString label() const { return text(); }
    bool isActive() const { return isActive_; }
    void setActive(bool active);
    QColor activeColor() const { return activeColor_; }

    QColor textColor() const { return toggleChipTextColor(isActive_); }
    QColor fillColor() const { return toggleChipFillColor(isActive_, activeColor_); }
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isActive_;
    QColor activeColor_;
    std::function<void()> action_;
};

} // namespace kalmo
