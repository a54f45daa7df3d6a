#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace kalmo {

// Where to save a show, and whether its media are copied into a folder beside it.
struct ShowSaveChoice {
    QString path;
    bool includeMedia = true;
    bool operator==(const ShowSaveChoice&) const = default;
};

// A question with a cancel button and one destructive button.
struct ShowQuestion {
    QString title;
    QString message;
    QString confirmTitle;
    bool operator==(const ShowQuestion&) const = default;
};

// The modal panels and alerts of the show commands. Each runs modally over `parent`
// and returns when the operator has answered. Main thread.
class ShowDialogs {
public:
    virtual ~ShowDialogs() = default;

    // The save panel: JSON files, proposes "Kalmo Show.json", the media checkbox on.
    // Absent when cancelled.
    virtual std::optional<ShowSaveChoice> chooseSaveLocation(QWidget* parent) = 0;
    // The open panel: one JSON file. Absent when cancelled.
    virtual std::optional<QString> chooseShowToRecall(QWidget* parent) = 0;
    // True when the operator chose the destructive button.
    virtual bool confirm(QWidget* parent, const ShowQuestion& question) = 0;
    // The failure alert "Couldn't do that" with one "OK" button.
    virtual void showFailure(QWidget* parent, const QString& message) = 0;
    // The alert "The show is saved" with what the operator should know of the save, and
    // one "OK" button.
    virtual void showSaveNotice(QWidget* parent, const QString& message) = 0;
};

} // namespace kalmo
