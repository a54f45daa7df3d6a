#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

class QPushButton;

namespace kalmo {

// The popover of the colour-card tile: a colour well (no opacity) and "Add Color Card".
// The button hands the chosen colour to `add` and closes the popover; closing it any
// other way adds nothing.
class ColorCardPicker : public QWidget {
    Q_OBJECT
public:
    ColorCardPicker(const QColor& colour, std::function<void(const QColor&)> add, QWidget* parent = nullptr);

    QColor selectedColor() const { return colour_; }
    void setSelectedColor(const QColor& colour);
    QPushButton* addButton() const { return addButton_; }

Q_SIGNALS:
    void selectedColorChanged(const QColor& colour);

private:
    QColor colour_;
    std::function<void(const QColor&)> add_;
    QPushButton* well_;
    QPushButton* addButton_;
};

} // namespace kalmo
