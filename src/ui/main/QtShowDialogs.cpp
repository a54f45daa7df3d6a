/*
 * Asks the operator through modal Qt dialogs. Each call runs its dialog with exec and returns only
 * when it is answered, though events are still handled meanwhile, so timers and other signals can
 * run in between. Nothing is saved or loaded here: the answers go back to the caller, and an
 * absent value means that the operator backed out.
 */
#include "ui/main/QtShowDialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace kalmo {

const QString QtShowDialogs::proposedFileName = QStringLiteral("Kalmo Show.json");
const QString QtShowDialogs::includeMediaTitle = QStringLiteral("Include videos & images in a folder next to this file");
const QString QtShowDialogs::failureTitle = QStringLiteral("Couldn't do that");
const QString QtShowDialogs::saveNoticeTitle = QStringLiteral("The show is saved");

namespace {
const QString jsonFilter = QStringLiteral("JSON (*.json)");
}

std::optional<ShowSaveChoice> QtShowDialogs::chooseSaveLocation(QWidget* parent) {
    QFileDialog panel(parent);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(jsonFilter);
    // A name typed without an ending gets this one: "finale" comes back as "finale.json".
    panel.setDefaultSuffix(QStringLiteral("json"));
    panel.selectFile(proposedFileName);
    // The checkbox lives in the panel, so Qt's own dialog is used on every desktop.
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    // "&" would mark a shortcut letter; doubled, it is shown as written.
    auto* media = new QCheckBox(QString(includeMediaTitle).replace(QLatin1Char('&'), QStringLiteral("&&")), &panel);
    media->setChecked(true);
    // Row rowCount() is the first one below the existing rows, and the box spans all columns
    // there, so nothing in Qt's own arrangement is moved.
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout()))
        grid->addWidget(media, grid->rowCount(), 0, 1, grid->columnCount());
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return ShowSaveChoice{panel.selectedFiles().front(), media->isChecked()};
}

std::optional<QString> QtShowDialogs::chooseShowToRecall(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), jsonFilter);
    // Qt reports a cancelled dialog as an empty path.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

bool QtShowDialogs::confirm(QWidget* parent, const ShowQuestion& question) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(question.title);
    box.setInformativeText(question.message);
    QPushButton* go = box.addButton(question.confirmTitle, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter and Escape both land on Cancel, so the destructive choice needs a deliberate press.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Compares the button itself, so whatever else ends the box counts as a no.
    return box.clickedButton() == go;
}

namespace {
// An alert with one "OK" button, which Escape presses too.
void alert(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message,
           QMessageBox::ButtonRole role) {
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), role);
    box.setEscapeButton(ok);
    box.exec();
}
} // namespace

void QtShowDialogs::showFailure(QWidget* parent, const QString& message) {
    alert(parent, QMessageBox::Warning, failureTitle, message, QMessageBox::RejectRole);
}

void QtShowDialogs::showSaveNotice(QWidget* parent, const QString& message) {
    alert(parent, QMessageBox::Information, saveNoticeTitle, message, QMessageBox::AcceptRole);
}

} // namespace kalmo
