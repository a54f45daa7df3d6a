/*
 * Edits a multiviewer configuration that it reaches only through the read and write functions of
 * its binding: a tile count, and one row per tile with an input picker and two move buttons. The
 * controls all go through edit(), which reads the configuration, changes the copy, writes it back
 * and calls refresh(). refresh() also runs when the mixer's configurations or inputs change, and
 * brings the rows and pickers in line with what it reads. It blocks the pickers' signals while
 * doing so, as they would otherwise start new edits.
 */
#include "ui/outputs/MultiviewerEditor.h"

#include "mixer/MixerState.h"
#include "ui/outputs/MultiviewerTiles.h"
#include "ui/outputs/OutputsStyle.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace kalmo {

namespace {
const char* const reorderHelp = "Rearrange this tile's position in the grid";

QToolButton* makeReorderButton(const QString& symbol, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(symbolIcon(symbol));
    b->setIconSize(QSize(8, 8));
    b->setFont(outputs::systemFont(8, QFont::Bold));
    outputs::setTextColour(b, outputs::dimmed(ConsolePalette::secondaryText(), 0.7));
    b->setToolTip(QString::fromUtf8(reorderHelp));
    b->setFixedSize(16, 11);
    return b;
}
// Whether the picker holds "Empty" and then exactly these inputs, by id and name.
bool offersExactly(const QComboBox* picker, const InputList& inputs) {
    // The extra one is the "Empty" entry: 3 inputs need 4 items. It also shifts the indexes, so
    // input i is compared with item i + 1.
    if (picker->count() != static_cast<int>(inputs.size()) + 1) return false;
    for (int i = 0; i < static_cast<int>(inputs.size()); ++i) {
        const InputRef& in = inputs[static_cast<std::size_t>(i)];
        if (picker->itemData(i + 1).toUuid() != in->id() || picker->itemText(i + 1) != in->base()->name())
            return false;
    }
    return true;
}
} // namespace

MultiviewerEditor::MultiviewerEditor(MixerState& mixer, MultiviewerBinding config, QWidget* parent)
    : QWidget(parent), mixer_(&mixer), config_(std::move(config)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(8);

    auto* countRow = new QHBoxLayout;
    countRow->setSpacing(8);
    countRow->addWidget(outputs::makeLabel(QStringLiteral("Tiles"), 10,
                                           outputs::dimmed(ConsolePalette::secondaryText(), 0.7), this));
    countPicker_ = new QComboBox(this);
    // The count is stored as an int beside its text, and refresh() looks it up as an int. Filling
    // comes before the connection below, because the first item added becomes current and would
    // otherwise count as a choice.
    for (const auto n : multiviewerTileCounts) countPicker_->addItem(QString::number(n), static_cast<int>(n));
    countPicker_->setFixedWidth(70);
    countRow->addWidget(countPicker_);
    countRow->addStretch(1);
    countRow->addWidget(outputs::makeLabel(QStringLiteral("+ Preview & Program"), 9,
                                           outputs::dimmed(ConsolePalette::secondaryText(), 0.5), this));
    column->addLayout(countRow);

    tileList_ = new QVBoxLayout;
    tileList_->setSpacing(4);
    column->addLayout(tileList_);

    connect(countPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means that nothing is selected, which is no choice of the operator's.
        if (index < 0) return;
        const std::int64_t count = countPicker_->itemData(index).toInt();
        edit([count](MultiviewerConfig& c) {
            c = withTileCount(c, count);
            return true;
        });
    });
    connect(&mixer, &MixerState::multiviewerConfigsChanged, this, [this] { refresh(); });
    connect(&mixer, &MixerState::inputsChanged, this, [this] { refresh(); });
    refresh();
}

// Builds the row for one tile and appends it to the list. The picker is left empty; refresh()
// fills it. The index is fixed in the handlers for the row's whole life, which holds because rows
// are added and removed only at the end.
MultiviewerEditor::Row MultiviewerEditor::makeRow(int index) {
    Row row;
    row.widget = new QWidget(this);
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);

    row.number = outputs::makeLabel(QString::number(index + 1), 10,
                                    outputs::dimmed(ConsolePalette::secondaryText(), 0.5), row.widget);
    QFont digits = row.number->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
    row.number->setFont(digits);
    // A fixed width and right alignment keep the pickers in line below each other for one and two
    // digits.
    row.number->setFixedWidth(16);
    row.number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(row.number);

    row.picker = new QComboBox(row.widget);
    row.picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->addWidget(row.picker, 1);

    auto* reorder = new QVBoxLayout;
    reorder->setSpacing(0);
    row.up = makeReorderButton(QStringLiteral("chevron.up"), row.widget);
    row.down = makeReorderButton(QStringLiteral("chevron.down"), row.widget);
    reorder->addWidget(row.up);
    reorder->addWidget(row.down);
    line->addLayout(reorder);

    connect(row.picker, &QComboBox::currentIndexChanged, this, [this, index, picker = row.picker](int chosen) {
        if (chosen < 0) return;
        const QVariant data = picker->itemData(chosen);
        // "Empty" was added without data, so its variant is invalid and becomes no id, which
        // clears the tile.
        const std::optional<QUuid> id = data.isValid() ? std::optional<QUuid>(data.toUuid()) : std::nullopt;
        edit([index, id](MultiviewerConfig& c) { return setTileInput(c, index, id); });
    });
    connect(row.up, &QToolButton::clicked, this,
            [this, index] { edit([index](MultiviewerConfig& c) { return moveTileUp(c, index); }); });
    connect(row.down, &QToolButton::clicked, this,
            [this, index] { edit([index](MultiviewerConfig& c) { return moveTileDown(c, index); }); });
    tileList_->addWidget(row.widget);
    return row;
}

// The change works on a copy and says whether it did anything. If it returns false, nothing is
// written and nothing is redrawn.
void MultiviewerEditor::edit(const std::function<bool(MultiviewerConfig&)>& change) {
    if (!config_.read || !config_.write) return;
    MultiviewerConfig config = config_.read();
    if (!change(config)) return;
    config_.write(config);
    // The binding need not lead to the mixer state, whose change also refreshes.
    refresh();
}

void MultiviewerEditor::refresh() {
    if (!mixer_ || !config_.read) return;
    const MultiviewerConfig config = config_.read();

    {
        // Without the block, showing the stored count would fire the handler above and write it
        // back as an edit.
        const QSignalBlocker block(countPicker_);
        // The range is tested before the 64-bit count is narrowed to int: 4294967300 would
        // otherwise become 4 and might match an entry. A count outside the range, or one not
        // offered, leaves the picker blank.
        countPicker_->setCurrentIndex(config.tileCount >= 0 && config.tileCount <= 64
                                          ? countPicker_->findData(static_cast<int>(config.tileCount))
                                          : -1);
    }

    // The number of rows follows the list of tile inputs, not the tile count shown above it.
    const auto wanted = config.tileInputIDs.size();
    // Surplus rows go from the end: from 9 rows to 4, those with index 8 down to 4 are removed,
    // and the rest keep the index their handlers captured.
    while (rows_.size() > wanted) {
        // A copy, since pop_back() destroys the element while its widget is still needed.
        Row last = rows_.back();
        rows_.pop_back();
        tileList_->removeWidget(last.widget);
        last.widget->hide();
        // A row may be deleted from a handler of one of its own controls.
        last.widget->deleteLater();
    }
    while (rows_.size() < wanted) rows_.push_back(makeRow(static_cast<int>(rows_.size())));

    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        // Covers the refill as well as the selection, up to the end of this pass of the loop.
        const QSignalBlocker block(row.picker);
        // Refilled only when the strip differs: a refresh may run inside this picker's
        // own change handler, where its items must stay.
        if (!offersExactly(row.picker, mixer_->inputs())) {
            row.picker->clear();
            row.picker->addItem(QStringLiteral("Empty"));
            for (const InputRef& in : mixer_->inputs()) row.picker->addItem(in->base()->name(), in->id());
        }
        const auto& tile = config.tileInputIDs[i];
        // A tile without an input selects item 0, "Empty". A tile whose input is no longer in the
        // strip is not found, so its picker turns blank and the stored id is left alone.
        row.picker->setCurrentIndex(tile ? row.picker->findData(*tile) : 0);
        const auto index = static_cast<std::int64_t>(i);
        // The two move buttons are set again on each refresh, as adding or removing tiles can
        // change which moves are possible.
        row.up->setEnabled(canMoveTileUp(config, index));
        row.down->setEnabled(canMoveTileDown(config, index));
    }
}

} // namespace kalmo
