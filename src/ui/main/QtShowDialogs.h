#pragma once

#include "ui/main/ShowDialogs.h"

namespace kalmo {

// The show commands' panels and alerts as Qt dialogs.
class QtShowDialogs : public ShowDialogs {
public:
    static const QString proposedFileName;  // "Kalmo Show.json"
    static const QString includeMediaTitle;
    static const QString failureTitle;  // "Couldn't do that"
    static const QString saveNoticeTitle;  // "The show is saved"

    std::optional<ShowSaveChoice> chooseSaveLocation(QWidget* parent) override;
    std::optional<QString> chooseShowToRecall(QWidget* parent) override;
    bool confirm(QWidget* parent, const ShowQuestion& question) override;
    void showFailure(QWidget* parent, const QString& message) override;
    void showSaveNotice(QWidget* parent, const QString& message) override;
};

} // namespace kalmo
