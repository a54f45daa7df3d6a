#pragma once

#include "core/Settings.h"

#include <QSettings>
#include <memory>

namespace kalmo {

// The application's user-defaults store, kept by QSettings for organisation
// "mervaloft", application "Kalmo".
class QSettingsStore final : public Settings {
public:
    QSettingsStore();
    // Store at an explicit INI file (tests).
    explicit QSettingsStore(const QString& iniPath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;
    void sync();

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace kalmo
