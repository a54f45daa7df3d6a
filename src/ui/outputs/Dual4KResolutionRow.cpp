/*
 * Ties a segmented picker to the output resolution in the mixer state. A choice goes from the
 * picker to the mixer, and the mixer's change signals lead back to refresh(), which sets the
 * picker and the row's visibility from the stored state.
 */
#include "ui/outputs/Dual4KResolutionRow.h"

#include "mixer/MixerState.h"
#include "ui/outputs/OutputsStyle.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <algorithm>

namespace kalmo {

const QString Dual4KResolutionRow::helpText = QStringLiteral(
    "What the NDI broadcast and the recording actually send/write for \"2 x 4K\": standard 4K (3840x1080, same "
    "32:9 shape, a quarter the pixels of the full canvas) or the genuine full 7680x2160. On-screen output windows "
    "always show the full canvas regardless of this. 4K is the safer default \u2014 a real 7680-wide frame is "
    "heavier to encode/transmit than most networks or encoders comfortably keep up with.");

Dual4KResolutionRow::Dual4KResolutionRow(MixerState& mixer, QWidget* parent) : QWidget(parent), mixer_(&mixer) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(outputs::makeLabel(QStringLiteral("NDI & recording resolution"), 11,
                                       outputs::dimmed(ConsolePalette::secondaryText(), 0.7), this));
    QStringList labels;
    // The labels are added in the order of allCases(), so a segment's index is also the index of
    // its case. The handler and refresh() both rely on that.
    for (const auto r : allCases<Dual4KOutputResolution>()) labels << labelOf(r);
    picker_ = new SegmentedPicker(labels, this);
    picker_->setFixedWidth(140);
    line->addWidget(picker_);
    line->addStretch(1);
    setToolTip(helpText);

    connect(picker_, &SegmentedPicker::chosen, this, [this](int index) {
        const auto cases = allCases<Dual4KOutputResolution>();
        // The range test comes before the cast to an unsigned index, where -1 would become a huge
        // number.
        if (mixer_ && index >= 0 && index < static_cast<int>(cases.size()))
            mixer_->setDual4KOutputResolution(cases[static_cast<std::size_t>(index)]);
    });
    connect(&mixer, &MixerState::dual4KOutputResolutionChanged, this, [this] { refresh(); });
    // The canvas mode decides whether the row is shown, not what is selected.
    connect(&mixer, &MixerState::canvasModeChanged, this, [this] { refresh(); });
    refresh();
}

// False once the mixer is gone.
bool Dual4KResolutionRow::isWanted() const { return mixer_ && mixer_->canvasMode() == CanvasMode::dual4k; }

void Dual4KResolutionRow::refresh() {
    if (!mixer_) return;
    const auto cases = allCases<Dual4KOutputResolution>();
    const auto at = std::find(cases.begin(), cases.end(), mixer_->dual4KOutputResolution());
    // A stored value that is not among the cases selects no segment (-1) instead of a wrong one.
    picker_->setCurrentIndex(at == cases.end() ? -1 : static_cast<int>(at - cases.begin()));
    // A row without a parent is never made a window of its own here.
    if (!isWanted())
        hide();
    else if (parentWidget())
        show();
}

} // namespace kalmo
