#pragma once

#include <QString>
#include <optional>

namespace kalmo {

// What the main window asks of the show file's keeper: saving, recalling and starting a
// new show. Each operation returns the text of its failure, absent on success; the
// state of the show after a failure is whatever the keeper leaves. Main thread.
class ProjectFileService {
public:
    using Failure = std::optional<QString>;

    virtual ~ProjectFileService() = default;

    // The show file last saved or recalled; absent after a new show.
    virtual std::optional<QString> currentProjectPath() const = 0;
    // Whether that file was saved with its media copied beside it.
    virtual bool currentProjectIncludesMediaCopies() const = 0;
    // Whether the show changed since it was last saved, recalled or started.
    virtual bool hasUnsavedChanges() const = 0;

    virtual Failure save(const QString& path, bool includeMedia) = 0;
    virtual Failure load(const QString& path) = 0;
    virtual Failure newShow() = 0;
};

} // namespace kalmo
