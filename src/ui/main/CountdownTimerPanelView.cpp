/*
 * Builds the timer panel and keeps it in step with the countdown timer and the mixer. Clicks only
 * write to those two models; their change signals lead to one refresh, which sets the readout, the
 * lit keys and the checked mode from the models' current values. A change made elsewhere therefore
 * shows in the same way as one made here. Separately, each resize looks for a compaction that fits
 * the height and applies it to every row.
 */
#include "ui/main/CountdownTimerPanelView.h"

#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/main/PanelKey.h"
#include "ui/main/PresetButton.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalmo {

namespace {
// Sizes at full scale. Compaction multiplies these and not the current sizes, so repeated resizing
// does not build up rounding errors.
constexpr int rowGap = 6;
constexpr int presetRowGap = 4;
constexpr double titleFontSize = 9;
constexpr double readoutFontSize = 18;
constexpr int readoutMargin = 4;
constexpr double segmentFontSize = 9;
constexpr int segmentPadding = 3;

QString segmentStyle(int padding) {
    // The first arg call fills %1 to %4 with the colours, and the second fills the lowest marker
    // left, %5. Padding applies above and below only.
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: %5px 0; }"
                          "QPushButton:checked { color: white; background: %4; }")
        .arg(ConsolePalette::secondaryText().name(), ConsolePalette::insetBackground().name(),
             ConsolePalette::panelBorder().name(), ConsolePalette::buttonFill().name())
        .arg(padding);
}
} // namespace

QColor countdownReadoutColour(int warningLevel) {
    // Levels above 2 also give red; 0 and anything below it give white.
    if (warningLevel >= 2) return SystemColors::red();
    if (warningLevel == 1) return SystemColors::orange();
    return Qt::white;
}

CountdownTimerPanelView::CountdownTimerPanelView(CountdownTimerManager& timer, MixerState& mixer, QWidget* parent)
    : QWidget(parent), timer_(timer), mixer_(mixer) {
    setFixedWidth(panelWidth);
    // As high as the strip makes it: the panel fits its rows to that height, never the
    // other way round.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    auto* column = new QVBoxLayout(this);
    // Stops the layout from setting a minimum size from its rows, which would keep the panel from
    // becoming shorter than its contents.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowGap);

    auto* title = makePanelTitle(QStringLiteral("TIMER"), titleFontSize, this);
    title_ = title;
    column->addWidget(title);

    QFont readoutFont;
    readoutFont.setFamily(QStringLiteral("DejaVu Sans Mono"));
    // The hint picks another fixed-width font where the named one is missing, so digits keep equal
    // widths as the time runs.
    readoutFont.setStyleHint(QFont::Monospace);
    setConsoleFontSize(readoutFont, readoutFontSize);
    readoutFont.setBold(true);
    readout_ = new ShrinkingLabel(timer_.displayText(), readoutFont, 0.5, this);
    readout_->setAlignment(Qt::AlignCenter);
    readout_->setContentsMargins(0, readoutMargin, 0, readoutMargin);
    column->addWidget(readout_);

    presetGrid_ = new QGridLayout;
    presetGrid_->setVerticalSpacing(presetRowGap);
    column->addLayout(presetGrid_);
    // Needs the grid created just above, since the buttons are placed straight into it.
    rebuildPresets();

    auto* transport = new QHBoxLayout;
    transport->setSpacing(4);
    start_ = new PanelKey(QStringLiteral("START"), 10, 6, ConsolePalette::programRed(), this);
    stop_ = new PanelKey(QStringLiteral("STOP"), 10, 6, ConsolePalette::insetBackground(), this);
    connect(start_, &QAbstractButton::clicked, this, [this] { timer_.start(); });
    connect(stop_, &QAbstractButton::clicked, this, [this] { timer_.stop(); });
    transport->addWidget(start_, 1);
    transport->addWidget(stop_, 1);
    column->addLayout(transport);

    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // Checking one segment unchecks the others, which refresh relies on.
    group->setExclusive(true);
    // modes_ is filled in the order of allCases, and refresh pairs the two by index, so both loops
    // must keep that order.
    for (CountdownTimerDisplayMode mode : allCases<CountdownTimerDisplayMode>()) {
        auto* segment = new QPushButton(labelOf(mode), this);
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont segmentFont = segment->font();
        setConsoleFontSize(segmentFont, segmentFontSize);
        segment->setFont(segmentFont);
        segment->setStyleSheet(segmentStyle(segmentPadding));
        group->addButton(segment);
        picker->addWidget(segment, 1);
        modes_.push_back(segment);
        // Connected to clicked and not to toggled: refresh checks segments from code, which emits
        // no click, so it cannot write back to the timer.
        connect(segment, &QPushButton::clicked, this, [this, mode] { timer_.setDisplayMode(mode); });
    }
    column->addLayout(picker);

    auto* dskRow = new QHBoxLayout;
    dskRow->setSpacing(4);
    for (int i = 0; i < 2; ++i) {
        auto* key = new PanelKey(QStringLiteral("DSK %1").arg(i + 1), 9, 4, ConsolePalette::buttonFill(), this);
        // The index passed on counts from 0, while the key's label counts from 1.
        connect(key, &QAbstractButton::clicked, this, [this, i] { toggleDsk(i); });
        dsk_[std::size_t(i)] = key;
        dskRow->addWidget(key, 1);
    }
    column->addLayout(dskRow);
    column->addStretch(1);

    connect(&timer_, &CountdownTimerManager::remainingSecondsChanged, this, &CountdownTimerPanelView::refresh);
    connect(&timer_, &CountdownTimerManager::isRunningChanged, this, &CountdownTimerPanelView::refresh);
    connect(&timer_, &CountdownTimerManager::displayModeChanged, this, &CountdownTimerPanelView::refresh);
    connect(&timer_, &CountdownTimerManager::presetMinutesChanged, this, [this] {
        // Buttons are made per index, so only a different number of presets needs new ones.
        // Changed minutes with the same count keep the existing buttons.
        if (presets_.size() != timer_.presetMinutes().size()) rebuildPresets();
    });
    connect(&mixer_, &MixerState::dskTimerEnabledChanged, this, &CountdownTimerPanelView::refresh);
    // The signals report later changes only, so the starting state is read once here.
    refresh();
}

PanelKey* CountdownTimerPanelView::dskKey(int dsk) const {
    // Takes the number on the label, so 2 returns the key at index 1; 0 or 3 returns null.
    return dsk == 1 || dsk == 2 ? dsk_[std::size_t(dsk - 1)] : nullptr;
}

void CountdownTimerPanelView::rebuildPresets() {
    // Deleting a widget also takes it out of its grid, so the cells are free for the new buttons.
    for (PresetButton* b : presets_) delete b;
    presets_.clear();
    const int count = int(timer_.presetMinutes().size());
    for (int i = 0; i < count; ++i) {
        auto* button = new PresetButton(timer_, i, this);
        // A button made after the panel was compacted would otherwise appear at full size among
        // smaller ones.
        button->setCompaction(compaction_);
        // Fills two columns row by row: preset 3 goes to row 1, column 1.
        presetGrid_->addWidget(button, i / 2, i % 2);
        presets_.push_back(button);
    }
}

void CountdownTimerPanelView::applyCompaction(PanelCompaction compaction) {
    // Fitting may ask for the look already in use; returning here avoids setting every font and
    // margin again.
    if (compaction == compaction_) return;
    // Worked out before compaction_ is overwritten, since it compares the old scale with the new
    // one. Segments get a new style sheet only if their scaled padding differs, because setting
    // one makes Qt style the widget again.
    const bool padding = scaledLength(segmentPadding, compaction.gapScale) !=
                         scaledLength(segmentPadding, compaction_.gapScale);
    compaction_ = compaction;
    // Works on a copy of the font, so family and weight are kept and only the size changes.
    auto sized = [&](QFont f, double size) {
        setConsoleFontSize(f, size * compaction.fontScale);
        return f;
    };
    title_->setFont(sized(title_->font(), titleFontSize));
    const int margin = scaledLength(readoutMargin, compaction.gapScale);
    readout_->setContentsMargins(0, margin, 0, margin);
    // The base font is scaled because the label can shrink its text further by itself.
    readout_->setBaseFont(sized(readout_->baseFont(), readoutFontSize));
    layout()->setSpacing(scaledLength(rowGap, compaction.gapScale));
    presetGrid_->setVerticalSpacing(scaledLength(presetRowGap, compaction.gapScale));
    for (PresetButton* b : presets_) b->setCompaction(compaction);
    start_->setCompaction(compaction);
    stop_->setCompaction(compaction);
    for (PanelKey* k : dsk_) k->setCompaction(compaction);
    for (QAbstractButton* segment : modes_) {
        segment->setFont(sized(segment->font(), segmentFontSize));
        if (padding) segment->setStyleSheet(segmentStyle(scaledLength(segmentPadding, compaction.gapScale)));
    }
    invalidateLayoutTree(layout());
}

void CountdownTimerPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The full panel is taller than a short DSK strip: close the gaps first, then
    // shrink every text alike, so the readout and the keys keep their shape.
    fitPanelToHeight(*this, [this](PanelCompaction look) { applyCompaction(look); });
}

void CountdownTimerPanelView::toggleDsk(int index) {
    // One write, so the change is published once.
    DskFlagList flags = mixer_.dskTimerEnabled();
    // An index without a flag changes nothing and publishes nothing.
    if (std::size_t(index) >= flags.size()) return;
    flags[std::size_t(index)] = !flags[std::size_t(index)];
    mixer_.setDskTimerEnabled(flags);
}

void CountdownTimerPanelView::refresh() {
    readout_->setLabelText(timer_.displayText());
    const QColor colour = countdownReadoutColour(timer_.warningLevel());
    // The remaining time changes far more often than the colour, so the style sheet is rebuilt
    // only for a new colour. The empty test makes sure that the first call sets one.
    if (colour != readoutColour_ || readout_->styleSheet().isEmpty()) {
        readoutColour_ = colour;
        readout_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; }")
                                    .arg(colour.name(), ConsolePalette::insetBackground().name()));
    }
    start_->setLit(timer_.isRunning());
    const auto modes = allCases<CountdownTimerDisplayMode>();
    // Clearing the checked segment of an exclusive group has no effect in Qt; it is released when
    // the loop checks the segment of the current mode.
    for (std::size_t i = 0; i < modes.size() && i < modes_.size(); ++i)
        modes_[i]->setChecked(modes[i] == timer_.displayMode());
    const DskFlagList& flags = mixer_.dskTimerEnabled();
    // A key without a matching flag is shown unlit.
    for (std::size_t i = 0; i < dsk_.size(); ++i) dsk_[i]->setLit(i < flags.size() && flags[i]);
}

} // namespace kalmo
