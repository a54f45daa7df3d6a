/*
 * Defines a key-value store whose backend supplies the raw reads and writes, while the typed
 * readers are shared and go through value(). Each typed reader returns an optional; the scalar
 * ones also have an overload that takes a fallback.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace kalmo {

// The user-defaults store. Reads are lenient about stored types, because the INI
// backend keeps none: "true", "1" and 1 all read as true.
class Settings {
public:
    virtual ~Settings() = default;

    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<qint64> intValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;

    // The fallback stands in for an unreadable value as well as a missing one: a stored "maybe"
    // with fallback true gives true, but a stored false stays false.
    bool boolValue(const QString& key, bool fallback) const {
        return boolValue(key).value_or(fallback);
    }
    double doubleValue(const QString& key, double fallback) const {
        return doubleValue(key).value_or(fallback);
    }
    qint64 intValue(const QString& key, qint64 fallback) const {
        return intValue(key).value_or(fallback);
    }
    QString stringValue(const QString& key, const QString& fallback) const {
        return stringValue(key).value_or(fallback);
    }
};

} // namespace kalmo
