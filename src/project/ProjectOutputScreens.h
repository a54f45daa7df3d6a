#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace kalmo {

// What the project manager asks of the output windows and the display list: which
// display each output is shown on, by the display's name, and putting an output on a
// named display. Main thread.
class ProjectOutputScreens {
public:
    virtual ~ProjectOutputScreens() = default;

    // Output number to the name of its display, for each output shown on a display that
    // is in the display list now.
    virtual std::map<qint64, QString> screenAssignmentsToSave() const = 0;
    // Shows the output on the first listed display with that name, opening or moving its
    // window; nothing when no listed display has the name.
    virtual void assignScreen(qint64 output, const QString& displayName) = 0;
    // Calls `onChange` after every change of the assignments, for as long as the returned
    // token is held.
    virtual std::shared_ptr<void> observeAssignments(std::function<void()> onChange) = 0;
};

} // namespace kalmo
