#include "sources/MissingSourceInput.h"

namespace kalmo {

MissingSourceInput::MissingSourceInput(const QString& name, const QString& savedKindText,
                                       SavedSourceIdentifiers identifiers)
    : InputSource(QUuid::createUuid(), name, false), originalKindText_(savedKindText),
      identifiers_(std::move(identifiers)) {}

MissingSourceInput::~MissingSourceInput() = default;

std::optional<InputKind> MissingSourceInput::originalKind() const {
    return fromRaw<InputKind>(originalKindText_);
}

} // namespace kalmo
