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

// Stands in for a saved input whose source was not found when the show was loaded, or
// for a file that turned out not to be playable media. It keeps the name, the saved
// kind and the identifiers, so that saving the show writes the input back as it was;
// it delivers no picture and no sound.
class MissingSourceInput : public InputSource {
    Q_OBJECT
public:
    // `reason`: why the source is missing, when more is known than that it was not
    // found. `id` null makes a new identity.
    MissingSourceInput(const QString& name, const QString& savedKindText,
                       SavedSourceIdentifiers identifiers, const QString& reason = QString(),
                       const QUuid& id = QUuid());
    ~MissingSourceInput() override;

    InputKind kind() const override { return InputKind::missing; }
    bool hasAudio() const override { return false; }

    // The kind text exactly as it was saved, also when this version does not know it;
    // the saver writes it back.
    const QString& originalKindText() const { return originalKindText_; }
    // The saved kind when it is one this version knows.
    std::optional<InputKind> originalKind() const;
    const SavedSourceIdentifiers& identifiers() const { return identifiers_; }
    // Empty when nothing more is known than that the source was not found.
    const QString& reason() const { return reason_; }

private:
    const QString originalKindText_;
    const SavedSourceIdentifiers identifiers_;
    const QString reason_;
};

} // namespace kalmo
