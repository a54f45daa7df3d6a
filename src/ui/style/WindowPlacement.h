#pragma once

class QWidget;

namespace kalmo {

// Shows a top-level window in front of the others and gives it the keyboard.
void bringToFront(QWidget& window);

// Shows a new top-level window in the middle of the primary screen's free area, in front.
void showCentredInFront(QWidget& window);

} // namespace kalmo
