/*
 * Keeps settings in a hash that goes with the object, so nothing outlives it; the mutex is mutable
 * so that the const readers can lock it.
 */
#pragma once

#include "core/Settings.h"

#include <QHash>
#include <mutex>

namespace kalmo {

// An in-memory user-defaults store for tests.
class MemorySettings final : public Settings {
public:
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

} // namespace kalmo
