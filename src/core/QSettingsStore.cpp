#include "core/QSettingsStore.h"

namespace kalmo {

// Keys contain dots and slashes; QSettings treats "/" as a group separator, which is
// harmless for round trips, so keys are stored as given.
QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(QStringLiteral("mervaloft"), QStringLiteral("Kalmo"))) {}

QSettingsStore::QSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

QVariant QSettingsStore::value(const QString& key) const { return settings_->value(key); }

void QSettingsStore::setValue(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
}

void QSettingsStore::remove(const QString& key) { settings_->remove(key); }

bool QSettingsStore::contains(const QString& key) const { return settings_->contains(key); }

void QSettingsStore::sync() { settings_->sync(); }

} // namespace kalmo
