/*
 * Hashes an option from the fields its equality compares, so equal options hash alike.
 */
#include "ui/views/OutputScreenOption.h"

namespace kalmo {

size_t qHash(const OutputScreenOption& option, size_t seed) {
    const QRect f = option.frame.normalized();
    return qHashMulti(seed, option.id, option.name, f.x(), f.y(), f.width(), f.height());
}

} // namespace kalmo
