#pragma once

#include <QString>

namespace kalmo {

// A running time as "mm:ss" below one hour and "h:mm:ss" from one hour on; the fraction
// of a second is cut off. A negative or undefined time reads as zero.
QString formatElapsed(double seconds);

} // namespace kalmo
