/*
 * Builds a codec picker with a warning line under it and keeps both in step with the mixer state
 * and the NDI broadcaster. A click only writes the choice to the mixer state; the change signal
 * then leads to refresh(), so a change made elsewhere takes the same path. The fallback reasons
 * are held as a copy, replaced whole on each signal, because the warning depends on them and on
 * the codec choice together.
 */
#include "ui/outputs/NDICodecSettingRow.h"

#include "mixer/MixerState.h"
#include "ui/outputs/OutputSettingsRules.h"
#include "ui/outputs/OutputsStyle.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kalmo {

const QString NDICodecSettingRow::helpText = QStringLiteral(
    "Full bandwidth is the original, always-worked behavior \u2014 uncompressed, and genuinely heavy on the "
    "network (~100-250Mbps for 1080p, inherent to the format). NDI|HX sends real H.264 instead, the same codec "
    "class the network's other NDI sources (e.g. OBSBOT cameras) already use \u2014 much lighter, at some quality "
    "cost.");

// Also colours the failed captions of the output cards, so a change here shows there too.
QColor NDICodecSettingRow::warningColour() { return SystemColors::orange(); }

NDICodecSettingRow::NDICodecSettingRow(MixerState& mixer, NDIOutputBroadcaster& ndiOutputBroadcaster,
                                       QWidget* parent)
    : QWidget(parent), mixer_(&mixer), fallbackReasons_(ndiOutputBroadcaster.hxFallbackReasons()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(outputs::makeLabel(QStringLiteral("NDI codec"), 11,
                                       outputs::dimmed(ConsolePalette::secondaryText(), 0.7), row));
    picker_ = new SegmentedPicker({QStringLiteral("Full bandwidth"), QStringLiteral("NDI|HX (H.264)")}, row);
    picker_->setFixedWidth(220);
    line->addWidget(picker_);
    line->addStretch(1);
    row->setToolTip(helpText);
    column->addWidget(row);

    warning_ = outputs::makeLabel(QString(), 9, warningColour(), this);
    column->addWidget(warning_);

    // Segment 1 is NDI|HX and segment 0 full bandwidth, the numbering refresh() uses too; a
    // negative index writes nothing.
    connect(picker_, &SegmentedPicker::chosen, this, [this](int index) {
        if (mixer_ && index >= 0) mixer_->setNdiUseHX(index == 1);
    });
    connect(&mixer, &MixerState::ndiUseHXChanged, this, [this] { refresh(); });
    connect(&ndiOutputBroadcaster, &NDIOutputBroadcaster::hxFallbackReasonsChanged, this,
            [this](const OutputTextMap& reasons) {
                fallbackReasons_ = reasons;
                refresh();
            });
    // Sets the first state from the mixer and the reasons copied in the initialiser list, without
    // waiting for a signal.
    refresh();
}

void NDICodecSettingRow::refresh() {
    if (!mixer_) return;
    picker_->setCurrentIndex(mixer_->ndiUseHX() ? 1 : 0);
    const auto warning = hxWarningText(mixer_->ndiUseHX(), fallbackReasons_);
    warning_->setText(warning.value_or(QString()));
    warning_->setVisible(warning.has_value());
}

} // namespace kalmo
