#include "app/ProjectFileCommands.h"

#include "project/ProjectError.h"
#include "project/ProjectManager.h"

#include <exception>

namespace kalmo {

namespace {
template <typename F>
ProjectFileService::Failure failureOf(F&& operation) {
    try {
        operation();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}
} // namespace

std::optional<QString> ProjectFileCommands::currentProjectPath() const { return manager_.currentProjectPath(); }

bool ProjectFileCommands::currentProjectIncludesMediaCopies() const {
    return manager_.currentProjectIncludesMediaCopies();
}

bool ProjectFileCommands::hasUnsavedChanges() const { return manager_.hasUnsavedChanges(); }

ProjectFileService::Failure ProjectFileCommands::busyReason() const {
    // A recall still reading its file gives way to the next show command.
    if (manager_.isLoading() && !manager_.isRecallReading())
        return ProjectError::descriptionOf(ProjectError::Kind::recallInProgress);
    if (manager_.isSaving()) return ProjectError::descriptionOf(ProjectError::Kind::saveInProgress);
    return std::nullopt;
}

ProjectFileService::Failure ProjectFileCommands::save(const QString& path, bool includeMedia, SaveFinished finished) {
    // Media are copied and the file written on a worker, so the outputs keep running.
    return failureOf([&] {
        manager_.saveInBackground(
            path, includeMedia,
            [finished](const std::optional<QString>& failure, const std::vector<ProjectManager::NotCopied>& notCopied) {
                if (!finished) return;
                const QString notice = ProjectManager::describeNotCopied(notCopied);
                finished(failure, notice.isEmpty() ? std::nullopt : std::optional<QString>(notice));
            });
    });
}

ProjectFileService::Failure ProjectFileCommands::load(const QString& path, Finished finished) {
    // The file is read and checked on a worker; the show comes in over the next turns
    // of the main loop, so the console keeps running while a large show is recalled.
    return failureOf([&] {
        manager_.loadInTurns(
            path, [finished] { if (finished) finished(std::nullopt); },
            [finished](const QString& failure) { if (finished) finished(failure); });
    });
}

ProjectFileService::Failure ProjectFileCommands::newShow(Finished finished) {
    // The old show goes over the next turns of the main loop, as a recall replaces it.
    return failureOf([&] {
        manager_.newShowInTurns([finished] { if (finished) finished(std::nullopt); },
                                [finished](const QString& failure) { if (finished) finished(failure); });
    });
}

} // namespace kalmo
