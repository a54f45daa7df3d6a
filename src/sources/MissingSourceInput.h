#pragma once

#include "model/InputSource.h"

#include <optional>

namespace kalmo {

// What identifies a saved source, kept as it was saved.
struct SavedSourceIdentifiers {
    std::optional<QString> deviceUniqueID;
    std::optional<QString> ndiSourceName;
    std::optional<QString> omtAddress;
    std::optional<QString> mediaRelativePath;
    std::optional<QString> mediaAbsolutePath;

    bool operator==(const SavedSourceIdentifiers&) const = default;
};

// Stands in for a saved input whose source was not found when the show was loaded. It
// keeps the name, the saved kind and the identifiers, so that saving the show writes
// the input back as it was; it delivers no picture and no sound.
class MissingSourceInput : public InputSource {
    Q_OBJECT
public:
    MissingSourceInput(const QString& name, const QString& savedKindText,
                       SavedSourceIdentifiers identifiers);
    ~MissingSourceInput() override;

    InputKind kind() const override { return InputKind::missing; }
    bool hasAudio() const override { return false; }

    // The kind text exactly as it was saved, also when this version does not know it;
    // the saver writes it back.
    const QString& originalKindText() const { return originalKindText_; }
    // The saved kind when it is one this version knows.
    std::optional<InputKind> originalKind() const;
    const SavedSourceIdentifiers& identifiers() const { return identifiers_; }

private:
    const QString originalKindText_;
    const SavedSourceIdentifiers identifiers_;
};

} // namespace kalmo
