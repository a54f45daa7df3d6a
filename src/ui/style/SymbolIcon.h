#pragma once

#include <QIcon>
#include <QString>

namespace kalmo {

// The application's own icon for a symbol name ("play.fill", "stop.fill", ...); a null
// icon for a name it has no drawing of. Made once per name (main thread).
QIcon symbolIcon(const QString& name);

// Whether a drawing exists for the name.
bool hasSymbol(const QString& name);

} // namespace kalmo
