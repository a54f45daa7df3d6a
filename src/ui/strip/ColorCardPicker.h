#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

class QPushButton;

namespace kalmo {

// The popover of the colour-card tile: a colour well (no opacity) and "Add Color Card".
// The button hands the chosen colour to `add` and closes the popover; closing it any
// other way (Escape, a click elsewhere in the application) adds nothing. The well's
// colour dialog is the popover's own: the popover stays open while it runs, so the
// colour picked there is added with one more click.
class ColorCardPicker : public QWidget {
    Q_OBJECT
public:
    ColorCardPicker(const QColor& colour, std::function<void(const QColor&)> add, QWidget* parent = nullptr);
    ~ColorCardPicker() override;

    QColor selectedColor() const { return colour_; }
    void setSelectedColor(const QColor& colour);
    QPushButton* colorWell() const { return well_; }
    QPushButton* addButton() const { return addButton_; }
    // True while the well's colour dialog is open.
    bool isChoosingColor() const { return choosing_; }

Q_SIGNALS:
    void selectedColorChanged(const QColor& colour);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void chooseColor();
    bool isOwnWindow(const QWidget* window) const;

    QColor colour_;
    std::function<void(const QColor&)> add_;
    QPushButton* well_;
    QPushButton* addButton_;
    bool choosing_ = false;
};

} // namespace kalmo
