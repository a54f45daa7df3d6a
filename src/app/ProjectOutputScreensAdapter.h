#pragma once

#include "project/ProjectOutputScreens.h"

#include <QPointer>

namespace kalmo {

class OutputWindowController;
class ScreenSelectionManager;

// The output displays as the project manager sees them: the output window controller's
// assignment, with each display named as the display list names it.
class ProjectOutputScreensAdapter final : public ProjectOutputScreens {
public:
    ProjectOutputScreensAdapter(ScreenSelectionManager& screens, OutputWindowController& outputs);

    std::map<qint64, QString> screenAssignmentsToSave() const override;
    void assignScreen(qint64 output, const QString& displayName) override;
    std::shared_ptr<void> observeAssignments(std::function<void()> onChange) override;

private:
    QPointer<ScreenSelectionManager> screens_;
    QPointer<OutputWindowController> outputs_;
};

} // namespace kalmo
