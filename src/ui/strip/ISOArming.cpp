/*
 * Moves the armed state between inputs by toggling, checking first because a toggle can also
 * disarm.
 */
#include "ui/strip/ISOArming.h"

namespace kalmo {

void keepISOArming(ISOArming& arming, const QUuid& from, const std::optional<QUuid>& to) {
    if (!to || *to == from || !arming.isArmed(from)) return;
    arming.toggleISO(from);
    if (!arming.isArmed(*to)) arming.toggleISO(*to);
}

} // namespace kalmo
