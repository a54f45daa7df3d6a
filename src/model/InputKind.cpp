/*
 * Maps each input kind to the name of its tile symbol through a switch without a default, so
 * compilers can warn about an unhandled kind.
 */
#include "model/InputKind.h"

namespace kalmo {

QString symbolName(InputKind kind) {
    switch (kind) {
    case InputKind::ndi:
    case InputKind::omt: return QStringLiteral("network");
    case InputKind::captureDevice: return QStringLiteral("cable.connector");
    case InputKind::mediaFile: return QStringLiteral("film");
    case InputKind::stillImage: return QStringLiteral("photo");
    case InputKind::audioDevice: return QStringLiteral("waveform");
    case InputKind::missing: return QStringLiteral("questionmark.square.dashed");
    }
    // A value outside the enumerators gets a null string.
    return {};
}

} // namespace kalmo
