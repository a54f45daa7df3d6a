/*
 * Builds the fixed-width outputs dialog from top to bottom: wordmark, codec row, resolution row, a
 * scrolling list of output cards and a Done button. The constructor passes the shared mixer,
 * broadcaster, screen and window objects on to the rows and cards that need them, and those do the
 * editing. The dialog itself keeps only pointers to the widgets it made, so the shared objects
 * have to exist before it is built.
 */
#include "ui/outputs/OutputsSettingsView.h"

#include "ui/outputs/Dual4KResolutionRow.h"
#include "ui/outputs/NDICodecSettingRow.h"
#include "ui/outputs/OutputEditor.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SheetScrollList.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kalmo {

OutputsSettingsView::OutputsSettingsView(MixerState& mixer, NDIOutputBroadcaster& ndiOutputBroadcaster,
                                         ScreenSelectionManager& screenManager,
                                         OutputWindowController& outputController, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Outputs"));
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(16, 16, 16, 16);

    column->addWidget(new BrandWordmark(QStringLiteral("OUTPUTS"), 13, this), 0, Qt::AlignLeft);
    codecRow_ = new NDICodecSettingRow(mixer, ndiOutputBroadcaster, this);
    column->addWidget(codecRow_);
    resolutionRow_ = new Dual4KResolutionRow(mixer, this);
    column->addWidget(resolutionRow_);

    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    // Outputs count from 1 and the array from 0, so output 3 is kept in editors_[2].
    for (int n = 1; n <= outputCount; ++n) {
        editors_[static_cast<std::size_t>(n - 1)] =
            new OutputEditor(n, mixer, screenManager, outputController, list);
        cards->addWidget(editors_[static_cast<std::size_t>(n - 1)]);
    }
    // The trailing stretch takes up spare height, so the cards stay packed at the top at their own
    // size.
    cards->addStretch(1);
    outputList_ = new SheetScrollList(list, maxListHeight, this);
    column->addWidget(outputList_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    done_ = new ConsoleButton(QStringLiteral("Done"), true, false, [this] { accept(); }, this);
    done_->setFixedWidth(90);
    bottom->addWidget(done_);
    column->addLayout(bottom);
}

// Returns null for a number outside 1 to 5, so 0 or 6 never reaches the array.
OutputEditor* OutputsSettingsView::outputEditor(int output) const {
    if (output < 1 || output > outputCount) return nullptr;
    return editors_[static_cast<std::size_t>(output - 1)];
}

} // namespace kalmo
