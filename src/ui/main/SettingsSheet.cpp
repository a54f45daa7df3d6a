/*
 * Keeps at most one self-deleting settings dialog on screen; the guarded pointer turns null once
 * that dialog is destroyed.
 */
#include "ui/main/SettingsSheet.h"

#include <QDialog>

namespace kalmo {

bool SettingsSheet::isShowing() const { return sheet_ && sheet_->isVisible(); }

void SettingsSheet::show(QWidget* window) {
    if (isShowing() || !factory_) return;
    QDialog* sheet = factory_(window);
    if (!sheet) return;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    sheet->open();
}

} // namespace kalmo
