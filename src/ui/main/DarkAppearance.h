#pragma once

class QApplication;

namespace kalmo {

// The application's dark look: Fusion style with a dark palette and DejaVu Sans.
void applyDarkAppearance(QApplication& app);

} // namespace kalmo
