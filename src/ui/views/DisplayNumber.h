#pragma once

#include "ui/views/DisplayList.h"

#include <cstdint>
#include <vector>

namespace kalmo {

// A display's stable number: a 32-bit hash of its name, model and serial, so the same
// monitor gets the same number on every run and after being plugged in again. Never 0.
std::uint32_t displayNumber(const QString& name, const QString& model, const QString& serial);

// The numbers of a list of displays, in its order. Displays that agree in name, model
// and serial (two monitors of one make without serials) stay apart: the second and
// later of them hash their place among those twins too.
std::vector<std::uint32_t> displayNumbers(const std::vector<DisplayInfo>& displays);

} // namespace kalmo
