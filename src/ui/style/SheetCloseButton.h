#pragma once

#include <QPushButton>

namespace kalmo {

// The green "Close" link at the foot of a sheet: flat, no frame, the accent colour.
class SheetCloseButton : public QPushButton {
    Q_OBJECT
public:
    explicit SheetCloseButton(QWidget* parent = nullptr);
};

} // namespace kalmo
