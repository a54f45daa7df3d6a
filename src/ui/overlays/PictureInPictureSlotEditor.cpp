/*
 * Edits one slot in a cycle of read, change and write: a handler copies the slot from the mixer,
 * changes one part of it and hands the whole slot list back. The card keeps no values of its own
 * besides what its controls show. The mixer's change signal leads to refresh(), which sets the
 * controls without reporting this as an operator's move, so the cycle does not feed itself. When
 * the inputs change, the source list is rebuilt before the refresh, because refresh() looks the
 * slot's source up in it.
 */
#include "ui/overlays/PictureInPictureSlotEditor.h"

#include "core/UuidText.h"
#include "mixer/MixerState.h"
#include "ui/overlays/ChromaKeyEditor.h"
#include "ui/overlays/OverlayText.h"
#include "ui/overlays/ValueSliderRow.h"
#include "ui/style/ConsoleSwitch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace kalmo {

PictureInPictureSlotEditor::PictureInPictureSlotEditor(MixerState& mixer, std::size_t index, QWidget* parent)
    : QWidget(parent), mixer_(&mixer), index_(index) {
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(8);

    auto* header = new QHBoxLayout;
    switch_ = new ConsoleSwitch(QString(), ConsolePalette::accentGreen(), this);
    switch_->setAccessibleName(QStringLiteral("PIP %1 on").arg(index + 1));
    // clicked comes from the operator's click and not from setChecked(), so refresh() cannot write
    // the slot through this connection.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { setSlotEnabled(on); });
    title_ = makeOverlayText(QStringLiteral("PIP %1").arg(index + 1), {12, QFont::Bold, 1.0}, this);
    picker_ = new QComboBox(this);
    picker_->setFixedWidth(pickerWidth);
    picker_->setAccessibleName(QStringLiteral("Source"));
    // activated reports a choice by the operator, even of the entry already shown; chooseSource()
    // drops that case. The entry's data is the input's id as text, and an entry without data means
    // no source.
    connect(picker_, &QComboBox::activated, this, [this](int i) {
        const QString data = picker_->itemData(i).toString();
        chooseSource(data.isEmpty() ? std::nullopt : uuidFromText(data));
    });
    header->addWidget(switch_);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(picker_);
    card->addLayout(header);

    details_ = new QWidget(this);
    auto* column = new QVBoxLayout(details_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The field is captured by value because the connection outlives the loop. The row is stored
    // at the enum's number, so cropLeft goes to rows_[4]. refresh() reads a row for each of the
    // eight fields, so both loops below must have run before it is first called.
    auto addRow = [&](Field f) {
        auto* row = new ValueSliderRow(fieldTitle(f), labelWidth, fieldMinimum(f), fieldMaximum(f), details_);
        connect(row, &ValueSliderRow::moved, this, [this, f](double v) { setField(f, v); });
        rows_[static_cast<std::size_t>(f)] = row;
        column->addWidget(row);
    };
    for (Field f : {Field::centerX, Field::centerY, Field::width, Field::height}) addRow(f);

    auto* borderRow = new QHBoxLayout;
    border_ = new ConsoleSwitch(QString(), ConsolePalette::accentGreen(), details_);
    border_->setAccessibleName(QStringLiteral("Border"));
    connect(border_, &QAbstractButton::clicked, this, [this](bool on) { setShowBorder(on); });
    borderRow->addWidget(border_);
    borderRow->addWidget(makeOverlayText(QStringLiteral("Border"), {10, QFont::Normal, 0.7}, details_));
    borderRow->addStretch(1);
    column->addLayout(borderRow);

    column->addSpacing(2);
    column->addWidget(makeOverlayText(QStringLiteral("CROP"), {9, QFont::Bold, 0.5, 1}, details_));
    for (Field f : {Field::cropLeft, Field::cropRight, Field::cropTop, Field::cropBottom}) addRow(f);

    // The key editor works through two functions instead of holding the slot. The second one reads
    // the slot afresh and replaces only the key, so a position or crop changed in the meantime is
    // kept.
    keying_ = new ChromaKeyEditor([this] { return config().keying; },
                                  [this](const ChromaKeyConfig& key) {
                                      PictureInPictureConfig slot = config();
                                      slot.keying = key;
                                      write(slot);
                                  },
                                  details_);
    column->addWidget(keying_);
    card->addWidget(details_);

    connect(&mixer, &MixerState::pictureInPicturesChanged, this, [this] { refresh(); });
    // Rebuilding leaves the picker without the slot's choice, so refresh() must follow to select
    // it again.
    connect(&mixer, &MixerState::inputsChanged, this, [this] {
        rebuildSources();
        refresh();
    });
    rebuildSources();
    refresh();
}

PictureInPictureSlotEditor::~PictureInPictureSlotEditor() = default;

// Returns a copy, so changing it has no effect until write(). If the mixer is gone or its list has
// become too short for index_, the result is a default slot.
PictureInPictureConfig PictureInPictureSlotEditor::config() const {
    if (!mixer_ || index_ >= mixer_->pictureInPictures().size()) return {};
    return mixer_->pictureInPictures()[index_];
}

// For a width of 0.3 a 16:9 canvas gives 0.3 and dual4k gives 0.3 × 2 = 0.6. On dual4k a width of
// 0.6 would need 1.2 and is held at 1, so above a width of 0.5 the box there is wider than 16:9.
double PictureInPictureSlotEditor::fittedHeight(double width, CanvasMode canvas) {
    const double aspect = canvas == CanvasMode::dual4k ? 32.0 / 9.0 : 16.0 / 9.0;
    return std::clamp(width * aspect / (16.0 / 9.0), minimumSize, 1.0);
}

QString PictureInPictureSlotEditor::fieldTitle(Field f) {
    switch (f) {
    case Field::centerX: return QStringLiteral("X");
    case Field::centerY: return QStringLiteral("Y");
    case Field::width: return QStringLiteral("Width");
    case Field::height: return QStringLiteral("Height");
    case Field::cropLeft: return QStringLiteral("Left");
    case Field::cropRight: return QStringLiteral("Right");
    case Field::cropTop: return QStringLiteral("Top");
    case Field::cropBottom: return QStringLiteral("Bottom");
    }
    return {};
}

// The reference points into the caller's slot and is valid only as long as that slot. setField()
// assigns through it, and value() reads through it.
double& PictureInPictureSlotEditor::field(PictureInPictureConfig& slot, Field f) {
    switch (f) {
    case Field::centerX: return slot.centerX;
    case Field::centerY: return slot.centerY;
    case Field::width: return slot.width;
    case Field::height: return slot.height;
    case Field::cropLeft: return slot.cropLeft;
    case Field::cropRight: return slot.cropRight;
    case Field::cropTop: return slot.cropTop;
    // Leaves the switch for the shared return below, which gives the function a result on every
    // path.
    case Field::cropBottom: break;
    }
    return slot.cropBottom;
}

// field() needs a slot it may change, so a copy is passed; the number is returned by value and
// does not depend on the copy's life.
double PictureInPictureSlotEditor::value(const PictureInPictureConfig& slot, Field f) {
    PictureInPictureConfig copy = slot;
    return field(copy, f);
}

double PictureInPictureSlotEditor::fieldMinimum(Field f) {
    return f == Field::width || f == Field::height ? minimumSize : 0.0;
}

// Two opposite crops at their limit add up to 0.98, so the sliders cannot make them meet.
double PictureInPictureSlotEditor::fieldMaximum(Field f) {
    switch (f) {
    case Field::cropLeft:
    case Field::cropRight:
    case Field::cropTop:
    case Field::cropBottom: return maximumCrop;
    default: return 1.0;
    }
}

// "No source" must stay the first entry, because refresh() selects index 0 for a slot without a
// source. Signals are blocked since clearing and filling the box changes its current index.
void PictureInPictureSlotEditor::rebuildSources() {
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("No source"), QString());
    if (!mixer_) return;
    for (const InputRef& input : mixer_->inputs()) picker_->addItem(input->base()->name(), uuidText(input->id()));
}

void PictureInPictureSlotEditor::refresh() {
    const PictureInPictureConfig slot = config();
    {
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(slot.isEnabled);
    }
    {
        const QSignalBlocker quiet(picker_);
        // A source that is no input of the show selects no entry.
        picker_->setCurrentIndex(slot.inputID ? picker_->findData(uuidText(*slot.inputID)) : 0);
    }
    details_->setVisible(slot.isEnabled);
    // Rows are filled even while the details are hidden, so they are right as soon as the slot is
    // switched on.
    for (Field f : fields) row(f)->setValue(value(slot, f));
    {
        const QSignalBlocker quiet(border_);
        border_->setChecked(slot.showBorder);
    }
    keying_->refresh();
}

// The mixer takes the slots as one list, so the current list is copied and only this card's entry
// replaced. The index is checked again here because the list may have changed since the card was
// made.
void PictureInPictureSlotEditor::write(const PictureInPictureConfig& slot) {
    if (!mixer_ || index_ >= mixer_->pictureInPictures().size()) return;
    PictureInPictureList layout = mixer_->pictureInPictures();
    layout[index_] = slot;
    mixer_->setPictureInPictures(layout);
}

void PictureInPictureSlotEditor::setSlotEnabled(bool enabled) {
    PictureInPictureConfig slot = config();
    slot.isEnabled = enabled;
    write(slot);
}

void PictureInPictureSlotEditor::chooseSource(const std::optional<QUuid>& inputID) {
    PictureInPictureConfig slot = config();
    // Choosing the same source again must not reach the height below, or it would undo a height
    // the operator has set by hand.
    if (slot.inputID == inputID) return;
    slot.inputID = inputID;
    // "No source" keeps the box's size.
    if (inputID && mixer_) slot.height = fittedHeight(slot.width, mixer_->canvasMode());
    write(slot);
}

// Stores the value as given. The limits come from the slider's range, so another caller has to
// keep within fieldMinimum() and fieldMaximum() itself.
void PictureInPictureSlotEditor::setField(Field f, double value) {
    PictureInPictureConfig slot = config();
    field(slot, f) = value;
    write(slot);
}

void PictureInPictureSlotEditor::setShowBorder(bool show) {
    PictureInPictureConfig slot = config();
    slot.showBorder = show;
    write(slot);
}

void PictureInPictureSlotEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(card, ConsolePalette::panelBackground());
}

} // namespace kalmo
