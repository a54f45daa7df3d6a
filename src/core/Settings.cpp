/*
 * Turns the untyped value that value() returns into a bool, number, string or list. The readers
 * give nothing both for a missing key and for a value they cannot read, so a caller cannot tell
 * the two apart. intValue() builds on doubleValue() and takes over its parsing and refusals.
 */
#include "core/Settings.h"

#include <cmath>

namespace kalmo {

std::optional<bool> Settings::boolValue(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid()) return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    default:
        break;
    }
    const QString s = v.toString().trimmed().toLower();
    // Matched after trimming and lower-casing: " Yes " is true, while the text "2" gives nothing,
    // although a stored number 2 is true.
    if (s == "true" || s == "yes" || s == "1") return true;
    if (s == "false" || s == "no" || s == "0") return false;
    return std::nullopt;
}

std::optional<double> Settings::doubleValue(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok)
                                                      : v.toDouble(&ok);
    // Text such as "nan" or "inf" can parse as a number, so finiteness is checked apart.
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<qint64> Settings::intValue(const QString& key) const {
    const auto d = doubleValue(key);
    // The limits lie just inside the 64-bit range (about 9.22e18), so llround cannot overflow.
    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3.
    if (!d || *d < -9.2e18 || *d > 9.2e18) return std::nullopt;
    return static_cast<qint64>(std::llround(*d));
}

std::optional<QString> Settings::stringValue(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid() || !v.canConvert<QString>()) return std::nullopt;
    return v.toString();
}

std::optional<QStringList> Settings::stringListValue(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        // An item with no text form becomes an empty string, so the list keeps its length and
        // order.
        for (const QVariant& item : v.toList()) out << item.toString();
        return out;
    }
    // One stored string reads as a one-item list.
    if (v.canConvert<QString>()) return QStringList{v.toString()};
    return std::nullopt;
}

} // namespace kalmo
