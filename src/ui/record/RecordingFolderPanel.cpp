#include "ui/record/RecordingFolderPanel.h"

#include "core/Scheduler.h"

#include <QFileDialog>

namespace kalmo {

const QString RecordingFolderPanel::prompt = QStringLiteral("Record Here");
const QString RecordingFolderPanel::message = QStringLiteral("Choose a folder to record Program (and any enabled ISOs) into");

QFileDialog* RecordingFolderPanel::open(QWidget* parent, Scheduler& scheduler, Answer answer) {
    auto* panel = new QFileDialog(parent, message);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own panel, so that the prompt and the message are shown everywhere.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setLabelText(QFileDialog::Accept, prompt);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // The rest of the application waits for the operator's answer, as it did for a
    // panel with its own event loop; the main thread does not.
    panel->setWindowModality(Qt::ApplicationModal);
    QObject::connect(panel, &QDialog::finished, panel, [panel, &scheduler, answer = std::move(answer)](int result) {
        std::optional<QString> folder;
        if (result == QDialog::Accepted) {
            const QStringList chosen = panel->selectedFiles();
            if (!chosen.isEmpty() && !chosen.front().isEmpty()) folder = chosen.front();
        }
        panel->deleteLater();
        // What the answer starts (a recording) runs in a turn of its own, outside the
        // panel's signal.
        scheduler.post([answer, folder] { answer(folder); });
    });
    panel->show();
    return panel;
}

} // namespace kalmo
