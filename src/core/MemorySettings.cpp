/*
 * Each call holds the mutex for one hash operation, so threads can share a store; reading an
 * absent key gives an invalid QVariant, and setting a present one replaces its value.
 */
#include "core/MemorySettings.h"

namespace kalmo {

QVariant MemorySettings::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

void MemorySettings::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void MemorySettings::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

bool MemorySettings::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

} // namespace kalmo
