#pragma once

#include <Qt>

class QWidget;

namespace kalmo {

// The audio sheets' and windows' common look: the window background behind secondary
// text, and a one-point divider (across, or a vertical rule) in the panel border colour.
void applySheetLook(QWidget* sheet);
QWidget* makeSheetDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

} // namespace kalmo
