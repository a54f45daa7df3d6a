/*
 * Cuts the display name out of a full source name.
 */
#include "sources/SourceReconciliation.h"

namespace kalmo {

std::string networkSourceDisplayName(const std::string& fullName) {
    const auto open = fullName.find('(');
    const auto close = fullName.rfind(')');
    // Nested brackets stay inside: "PC (Cam (2))" gives "Cam (2)".
    if (open == std::string::npos || close == std::string::npos || close < open) return fullName;
    return fullName.substr(open + 1, close - open - 1);
}

} // namespace kalmo
