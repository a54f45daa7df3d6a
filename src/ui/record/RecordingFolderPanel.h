#pragma once

#include <QString>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace kalmo {

class Scheduler;

// The folder panel of the first recording: chooses a directory (new ones may be made
// in it), confirmed with "Record Here". Modal to the operator, but without an event
// loop of its own: it opens and returns at once, so that whatever called it (an OSC
// or MIDI handler, a button) returns too, and the show, its outputs and its control
// surfaces run on while the panel waits for the operator.
class RecordingFolderPanel {
public:
    static const QString prompt;
    static const QString message;

    using Answer = std::function<void(std::optional<QString>)>;

    // Opens the panel over `parent` and returns it. `answer` is called once, through
    // `scheduler` in a main-thread turn after the panel has closed, with the chosen
    // folder's path, or with nothing when the operator cancels. The panel deletes
    // itself once closed.
    static QFileDialog* open(QWidget* parent, Scheduler& scheduler, Answer answer);
};

} // namespace kalmo
