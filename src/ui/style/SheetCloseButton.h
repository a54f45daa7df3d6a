#pragma once

#include <QPushButton>

namespace kalmo {

// The green "Close" link at the foot of a sheet: flat, no frame, the accent colour. It is
// the sheet's default button, so Enter closes the sheet as Escape does, wherever the
// keyboard focus is (the sheet's buttons take none); made with the sheet as its parent.
class SheetCloseButton : public QPushButton {
    Q_OBJECT
public:
    explicit SheetCloseButton(QWidget* parent = nullptr);
};

} // namespace kalmo
