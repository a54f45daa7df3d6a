#include "app/ProjectFileCommands.h"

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

ProjectFileService::Failure ProjectFileCommands::save(const QString& path, bool includeMedia) {
    return failureOf([&] { manager_.save(path, includeMedia); });
}

ProjectFileService::Failure ProjectFileCommands::load(const QString& path) {
    return failureOf([&] { manager_.load(path); });
}

ProjectFileService::Failure ProjectFileCommands::newShow() {
    return failureOf([&] { manager_.newShow(); });
}

} // namespace kalmo
