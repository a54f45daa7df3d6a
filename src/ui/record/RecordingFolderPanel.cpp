#include "ui/record/RecordingFolderPanel.h"

#include <QFileDialog>

namespace kalmo {

const QString RecordingFolderPanel::prompt = QStringLiteral("Record Here");
const QString RecordingFolderPanel::message = QStringLiteral("Choose a folder to record Program (and any enabled ISOs) into");

std::optional<QString> RecordingFolderPanel::choose(QWidget* parent) {
    QFileDialog panel(parent, message);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own panel, so that the prompt and the message are shown everywhere.
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setLabelText(QFileDialog::Accept, prompt);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front();
}

} // namespace kalmo
