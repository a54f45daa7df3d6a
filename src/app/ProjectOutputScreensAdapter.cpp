/*
 * Translates between the display ids that the output controller works with and the display names
 * that a show file stores. Both directions search the current list of available screens, so a
 * result depends on which displays are present at the time of the call.
 */
#include "app/ProjectOutputScreensAdapter.h"

#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

namespace kalmo {

ProjectOutputScreensAdapter::ProjectOutputScreensAdapter(ScreenSelectionManager& screens,
                                                         OutputWindowController& outputs)
    : screens_(&screens), outputs_(&outputs) {}

std::map<qint64, QString> ProjectOutputScreensAdapter::screenAssignmentsToSave() const {
    std::map<qint64, QString> out;
    if (!screens_ || !outputs_) return out;
    // An output whose display id is not in the list gets no entry, so the saved map can be smaller
    // than the assignment.
    for (const auto& [output, display] : outputs_->screenForOutput())
        for (const OutputScreenOption& option : screens_->availableScreens())
            if (option.id == display) {
                out[output] = option.name;
                break;
            }
    return out;
}

void ProjectOutputScreensAdapter::assignScreen(qint64 output, const QString& displayName) {
    if (!screens_ || !outputs_) return;
    // The first screen with a matching name wins: if two share a name, the earlier one is taken.
    // Without a match the output's current assignment stays as it is.
    for (const OutputScreenOption& option : screens_->availableScreens())
        if (option.name == displayName) {
            outputs_->setScreen(option, output);
            return;
        }
}

std::shared_ptr<void> ProjectOutputScreensAdapter::observeAssignments(std::function<void()> onChange) {
    if (!outputs_) return nullptr;
    // The connection lives as long as the token: it goes with its context object.
    auto context = std::make_shared<QObject>();
    QObject::connect(outputs_.data(), &OutputWindowController::screenForOutputChanged, context.get(),
                     [onChange = std::move(onChange)] { onChange(); });
    return context;
}

} // namespace kalmo
