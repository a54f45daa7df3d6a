#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace kalmo {

// Canonical text of a UUID: 36 upper-case characters in groups 8-4-4-4-12, no braces.
QString uuidText(const QUuid& id);
// Reads canonical text in either case; braces, spaces and any other shape are refused.
std::optional<QUuid> uuidFromText(const QString& text);

} // namespace kalmo
