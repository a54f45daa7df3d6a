#pragma once

#include "ui/main/ProjectFileService.h"

namespace kalmo {

class ProjectManager;

// The main window's show-file commands carried out by the project manager: each
// operation's failure becomes the text the "Couldn't do that" alert shows.
class ProjectFileCommands final : public ProjectFileService {
public:
    explicit ProjectFileCommands(ProjectManager& manager) : manager_(manager) {}

    std::optional<QString> currentProjectPath() const override;
    bool currentProjectIncludesMediaCopies() const override;
    bool hasUnsavedChanges() const override;
    Failure busyReason() const override;
    Failure save(const QString& path, bool includeMedia, SaveFinished finished) override;
    Failure load(const QString& path, Finished finished) override;
    Failure newShow(Finished finished) override;

private:
    ProjectManager& manager_;
};

} // namespace kalmo
