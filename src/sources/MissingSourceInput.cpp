/*
 * Keeps the saved values in const members from construction on, so that a later save can read back
 * what the load passed in.
 */
#include "sources/MissingSourceInput.h"

namespace kalmo {

MissingSourceInput::MissingSourceInput(const QString& name, const QString& savedKindText,
                                       SavedSourceIdentifiers identifiers, const QString& reason,
                                       const QUuid& id)
    : InputSource(id.isNull() ? QUuid::createUuid() : id, name, false), originalKindText_(savedKindText),
      identifiers_(std::move(identifiers)), reason_(reason) {}

MissingSourceInput::~MissingSourceInput() = default;

// Parsed from the saved text on each call; the text itself stays untouched.
std::optional<InputKind> MissingSourceInput::originalKind() const {
    return fromRaw<InputKind>(originalKindText_);
}

} // namespace kalmo
