#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace kalmo {

// The folder panel of the first recording: chooses a directory (new ones may be made
// in it), confirmed with "Record Here". Modal.
class RecordingFolderPanel {
public:
    static const QString prompt;
    static const QString message;

    // The chosen folder's path; absent when the operator cancels.
    static std::optional<QString> choose(QWidget* parent);
};

} // namespace kalmo
