/*
 * Lays out a row of input tiles and add tiles and keeps it in step with the mixer, which holds the
 * order of the inputs. The constructor copies the mixer state the tiles show and connects its
 * signals, then builds the tiles. Later signals either rebuild the row or refresh the tiles they
 * touch, found by comparing the new state with the kept copy. Dragging writes a new order to the
 * mixer, and the tiles move when its change signal comes back. The slider and the drag both work
 * on the list that rebuildTiles keeps in layout order, with input tiles ahead of add tiles.
 */
#include "ui/strip/InputStripView.h"

#include "core/UuidText.h"
#include "ui/strip/AddTile.h"
#include "ui/strip/ColorCardPicker.h"
#include "ui/strip/InputTileView.h"
#include "ui/strip/ThumbnailSizeSlider.h"
#include "ui/style/ConsolePalette.h"

#include <QDrag>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace kalmo {

InputList stripVisibleInputs(const InputList& inputs, const std::set<QUuid>& hidden) {
    InputList visible;
    for (const auto& input : inputs)
        if (!hidden.count(input->id())) visible.push_back(input);
    return visible;
}

// The order must match the row: setScrollSliderValue takes an index in this list as a tile while
// it is below the number of visible inputs, and as an add tile from there on.
std::vector<QString> stripScrollTargets(const InputList& visible) {
    std::vector<QString> targets;
    for (const auto& input : visible) targets.push_back(uuidText(input->id()));
    for (int i = 0; i < addTileCount; ++i) targets.push_back(QString::fromUtf8(addTileInfoAt(i).scrollID));
    return targets;
}

// With six targets, v = 0.5 gives 2.5, which rounds to index 3; v = 1.5 gives 7.5, rounds to 8 and
// is clamped to 5.
std::optional<int> stripScrollIndex(double v, int n) {
    if (n <= 0) return std::nullopt;
    const double raw = std::round(v * double(n - 1));  // halves away from zero
    // Clamping leaves NaN as it is, and converting NaN to int is undefined, so it is turned into
    // the first target beforehand.
    if (std::isnan(raw)) return 0;
    return int(std::clamp(raw, 0.0, double(n - 1)));
}

// With A B C D, dragging A onto C gives B C A D, and dragging D onto B gives A D B C. In both
// cases the dragged input ends at the index the target had.
std::optional<InputList> stripMovedInputs(const InputList& inputs, const QUuid& dragged, const QUuid& target) {
    if (dragged == target) return std::nullopt;
    auto indexOf = [&](const QUuid& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i]->id() == id) return i;
        return std::nullopt;
    };
    const auto from = indexOf(dragged), to = indexOf(target);
    if (!from || !to) return std::nullopt;
    // The change is made on a copy, so the caller's list keeps its order until the result is
    // handed to the mixer.
    InputList list = inputs;
    InputRef moved = list[*from];
    // After the erase the list is one shorter, but the target's old index is at most the new size,
    // so the insert below stays in range even when the target was last.
    list.erase(list.begin() + std::ptrdiff_t(*from));
    // The dragged input lands at the target's former index either way.
    list.insert(list.begin() + std::ptrdiff_t(*to), moved);
    return list;
}

InputStripView::InputStripView(const InputStripEnvironment& environment, QWidget* parent)
    : QWidget(parent), env_(environment) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(4);

    row_ = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(10, 0, 0, 0);
    rowLayout->setSpacing(0);
    // The handle only writes the scale to the mixer. The row height follows through
    // thumbnailScaleChanged, so a scale set from elsewhere takes the same path.
    sizeHandle_ = new ThumbnailSizeSlider(env_.mixer->thumbnailScale(),
                                          [this](double s) { env_.mixer->setThumbnailScale(s); }, row_);
    rowLayout->addWidget(sizeHandle_, 0, Qt::AlignVCenter);

    scrollArea_ = new QScrollArea(row_);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setWidgetResizable(true);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    contentLayout_ = new QHBoxLayout(content_);
    contentLayout_->setContentsMargins(8, 8, 8, 8);
    contentLayout_->setSpacing(10);
    contentLayout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The add tiles are made once and stay in the layout. rebuildTiles inserts the input tiles in
    // front of them, which pushes them to the right.
    for (int i = 0; i < addTileCount; ++i) {
        auto* tile = new AddTile(addTileInfoAt(i).kind, content_);
        connect(tile, &QAbstractButton::clicked, this, [this, i] { addTileClicked(i); });
        addTiles_.push_back(tile);
        contentLayout_->addWidget(tile, 0, Qt::AlignVCenter);
    }
    // The stretch takes up the spare width, so a short row stays packed at the left.
    contentLayout_->addStretch(1);
    scrollArea_->setWidget(content_);
    scrollArea_->viewport()->setAutoFillBackground(false);
    rowLayout->addWidget(scrollArea_, 1);
    column->addWidget(row_);

    scrollSlider_ = new QSlider(Qt::Horizontal, this);
    // The slider works in whole steps, so 0...1 is spread over 0...1000 and divided again when a
    // value is passed on.
    scrollSlider_->setRange(0, 1000);
    scrollSlider_->setFixedHeight(14);
    scrollSlider_->setToolTip(
        QStringLiteral("Drag to scroll the input strip — for when two-finger/trackpad scrolling isn't available"));
    connect(scrollSlider_, &QSlider::valueChanged, this, [this](int v) { setScrollSliderValue(v / 1000.0); });
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setContentsMargins(10, 0, 10, 0);
    sliderRow->addWidget(scrollSlider_);
    column->addLayout(sliderRow);

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(150);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { scrollArea_->horizontalScrollBar()->setValue(v.toInt()); });

    // The signals report only later changes, so the inputs and the scale the mixer already has are
    // applied here by hand.
    followMixer();
    rebuildTiles();
    applyScale();
}

namespace {
// The inputs whose entry differs between two maps (or lists) of inputs by key.
template <class Map, class Id>
void addChangedEntries(const Map& before, const Map& after, std::set<QUuid>& out, Id id) {
    // This pass takes the entries that are gone or changed, with the ids of both the old and the
    // new value; the second takes the keys that are new. From {1: A} to {1: B, 2: C} it collects A
    // and B, then C. The set drops repeats, as when the id is the key itself.
    for (const auto& [key, value] : before) {
        const auto it = after.find(key);
        if (it == after.end() || !(it->second == value)) {
            if (auto v = id(key, value)) out.insert(*v);
            if (it != after.end())
                if (auto v = id(it->first, it->second)) out.insert(*v);
        }
    }
    for (const auto& [key, value] : after)
        if (!before.count(key))
            if (auto v = id(key, value)) out.insert(*v);
}
} // namespace

void InputStripView::followMixer() {
    MixerState* m = env_.mixer;
    // These copies are the "before" side of the comparisons below. Each handler must store the new
    // state, or the next change would be compared with an outdated one.
    shownPreview_ = m->previewInputID();
    shownProgram_ = m->programInputID();
    shownRouting_ = m->outputRouting();
    shownDsk_ = m->dskInputIDs();
    shownAspectModes_ = m->thumbnailAspectModes();
    connect(m, &MixerState::inputsChanged, this, [this] { rebuildTiles(); });
    // Preview and Program: the frames of the input that leaves and the one that joins.
    const auto followBus = [this](OptionalId InputStripView::*shown) {
        // The member pointer picks the copy to compare with, so one handler serves both buses. It
        // is captured by value because the handler outlives this call.
        return [this, shown](const OptionalId& id) {
            std::set<QUuid> changed;
            if (this->*shown) changed.insert(*(this->*shown));
            if (id) changed.insert(*id);
            this->*shown = id;
            refreshTiles(changed, &InputTileView::refreshBorder);
        };
    };
    connect(m, &MixerState::previewInputIDChanged, this, followBus(&InputStripView::shownPreview_));
    connect(m, &MixerState::programInputIDChanged, this, followBus(&InputStripView::shownProgram_));
    // Routing maps an output to an input, so the value names the tile. Moving an output from A to
    // B refreshes both, as one loses a chip and the other gains it.
    connect(m, &MixerState::outputRoutingChanged, this, [this](const OutputInputMap& routing) {
        std::set<QUuid> changed;
        addChangedEntries(shownRouting_, routing, changed,
                          [](qint64, const QUuid& id) { return std::optional<QUuid>(id); });
        shownRouting_ = routing;
        refreshTiles(changed, &InputTileView::refreshChips);
    });
    connect(m, &MixerState::dskInputIDsChanged, this, [this](const DskInputList& ids) {
        std::set<QUuid> changed;
        // Compared place by place, with places past the end of the shorter list taken as empty.
        // From A, B to A, C, D the first place is skipped and B, C and D are refreshed.
        for (std::size_t i = 0; i < std::max(ids.size(), shownDsk_.size()); ++i) {
            const OptionalId before = i < shownDsk_.size() ? shownDsk_[i] : OptionalId();
            const OptionalId after = i < ids.size() ? ids[i] : OptionalId();
            if (before == after) continue;
            if (before) changed.insert(*before);
            if (after) changed.insert(*after);
        }
        shownDsk_ = ids;
        refreshTiles(changed, &InputTileView::refreshChips);
    });
    connect(m, &MixerState::thumbnailAspectModesChanged, this, [this](const AspectModeMap& modes) {
        std::set<QUuid> changed;
        // Here the key is the input, so an entry that is added, removed or changed leads to the
        // same single tile.
        addChangedEntries(shownAspectModes_, modes, changed,
                          [](const QUuid& id, ThumbnailAspectMode) { return std::optional<QUuid>(id); });
        shownAspectModes_ = modes;
        refreshTiles(changed, &InputTileView::refresh);
    });
    // Every tile shows the scale.
    connect(m, &MixerState::thumbnailScaleChanged, this, [this] {
        applyScale();
        for (InputTileView* t : std::as_const(tiles_)) t->refresh();
    });
}

void InputStripView::refreshTiles(const std::set<QUuid>& ids, void (InputTileView::*refresh)()) {
    for (const QUuid& id : ids)
        if (InputTileView* t = tile(id)) (t->*refresh)();
}

InputStripView::~InputStripView() = default;

void InputStripView::setLowerThirdClipIDs(const std::set<QUuid>& ids) {
    // An unchanged set returns early, which spares a pass over the whole strip.
    if (ids == hidden_) return;
    hidden_ = ids;
    rebuildTiles();
}

InputList InputStripView::visibleInputs() const { return stripVisibleInputs(env_.mixer->inputs(), hidden_); }

std::vector<QString> InputStripView::scrollTargets() const { return stripScrollTargets(visibleInputs()); }

// The hash has no order, so the tiles are looked up by walking the visible inputs.
std::vector<InputTileView*> InputStripView::tiles() const {
    std::vector<InputTileView*> out;
    for (const auto& input : visibleInputs())
        if (auto* t = tile(input->id())) out.push_back(t);
    return out;
}

InputTileView* InputStripView::tile(const QUuid& id) const {
    return tiles_.value(id, nullptr);
}

// Brings the tiles in line with the visible inputs in two passes: the first drops tiles that no
// longer fit, the second makes missing ones and puts each in its place. Tiles that still fit are
// reused, so a reorder only moves widgets.
void InputStripView::rebuildTiles() {
    // Each tile shown or hidden would lay the whole strip out again at once; it is laid
    // out once instead, when the main loop next turns.
    contentLayout_->setEnabled(false);
    const InputList visible = visibleInputs();
    QSet<QUuid> wanted;
    wanted.reserve(qsizetype(visible.size()));
    for (const auto& input : visible) wanted.insert(input->id());
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        // The id alone is not enough: an input can be replaced under the same id, and its tile
        // must then be made anew for the new one.
        if (wanted.contains(it.key()) && it.value()->input() == env_.mixer->input(it.key())) {
            ++it;
            continue;
        }
        // A click of the tile itself may have removed it: let it go once that is over.
        contentLayout_->removeWidget(it.value());
        // The deletion waits for the event loop, so the tile is hidden now; otherwise it would
        // stay visible without a place in the layout.
        it.value()->hide();
        it.value()->deleteLater();
        it = tiles_.erase(it);
    }
    int index = 0;
    // Before each step the places below index already hold the right tiles. Going from A B C to B
    // C A, B is moved to place 0, giving B A C, then C to place 1, and A is already right.
    for (const auto& input : visible) {
        InputTileView* t = tile(input->id());
        if (!t) {
            t = new InputTileView(input, env_, content_);
            connect(t, &InputTileView::dragRequested, this, &InputStripView::startDrag);
            connect(t, &InputTileView::dropEntered, this,
                    [this](InputTileView* target) { dragEnteredTile(target->inputID()); });
            connect(t, &InputTileView::dropped, this, [this](InputTileView*) { dropOnTile(); });
            tiles_[input->id()] = t;
        }
        // Looked at by place, not searched for: a strip of a thousand tiles is rebuilt
        // for every input a recall adds or removes.
        QLayoutItem* at = contentLayout_->itemAt(index);
        if (!at || at->widget() != t) {
            contentLayout_->removeWidget(t);
            contentLayout_->insertWidget(index, t, 0, Qt::AlignVCenter);
        }
        // A tile made during a drag has not been through setDragged, so the dimming is set here as
        // well.
        t->setDimmed(draggedInput_ == input->id());
        t->show();
        ++index;
    }
    // If the dragged input has left the strip, the drag is forgotten, and dragEnteredTile then
    // ignores further tiles.
    if (draggedInput_ && !tile(*draggedInput_)) draggedInput_.reset();
    contentLayout_->setEnabled(true);
    contentLayout_->invalidate();
}

void InputStripView::applyScale() {
    const double s = env_.mixer->thumbnailScale();
    // The base height of 170 is scaled and rounded to whole pixels: a scale of 1.5 gives 255.
    row_->setFixedHeight(int(std::lround(rowHeight * s)));
    sizeHandle_->setScale(s);
}

// Reached both from the slider's own signal and from direct calls. It brings the slider into line,
// maps the value to a target and starts the animation towards it.
QString InputStripView::setScrollSliderValue(double v) {
    scrollSliderValue_ = v;
    const int sliderPosition = int(std::lround(std::clamp(v, 0.0, 1.0) * 1000));
    if (scrollSlider_->value() != sliderPosition) {
        // Without the block, setValue would come back here through valueChanged with the value in
        // slider steps: 0.3333 would be overwritten by 0.333.
        const QSignalBlocker block(scrollSlider_);
        scrollSlider_->setValue(sliderPosition);
    }
    const auto targets = scrollTargets();
    const auto index = stripScrollIndex(v, int(targets.size()));
    if (!index) return {};
    const int visibleCount = int(targets.size()) - addTileCount;
    // With three visible inputs and five add tiles, v = 0.5 gives index 4, which is the add tile
    // at place 1. The lookup in tiles() counts on each visible input having its tile, which
    // rebuildTiles sees to.
    QWidget* target = *index < visibleCount ? static_cast<QWidget*>(tiles()[std::size_t(*index)])
                                            : addTiles_[std::size_t(*index - visibleCount)];
    // A rebuild leaves the layout for the next turn of the main loop, so it is done now; otherwise
    // x() could be a position from before the change.
    content_->layout()->activate();
    QScrollBar* bar = scrollArea_->horizontalScrollBar();
    // The target's left edge goes to the left edge of the view. Targets near the end cannot get
    // that far, so the offset stops at the bar's maximum.
    scrollOffsetTarget_ = std::clamp(target->x(), bar->minimum(), bar->maximum());
    // The new run starts from where the bar is now, so a value that arrives during a scroll
    // carries on without a jump.
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(scrollOffsetTarget_);
    scrollAnimation_->start();
    return targets[std::size_t(*index)];
}

void InputStripView::setDragged(const std::optional<QUuid>& id) {
    draggedInput_ = id;
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) it.value()->setDimmed(draggedInput_ == it.key());
}

void InputStripView::beginDrag(const QUuid& id) { setDragged(id); }

// The order changes as soon as the drag enters another tile, not at the drop. setInputs leads to
// inputsChanged and so to rebuildTiles while the drag is still running.
void InputStripView::dragEnteredTile(const QUuid& targetID) {
    if (!draggedInput_ || *draggedInput_ == targetID) return;
    // Works on the mixer's whole list, not on the visible inputs: setInputs replaces the list, so
    // leaving out the hidden ones would remove them from the show.
    if (auto moved = stripMovedInputs(env_.mixer->inputs(), *draggedInput_, targetID))
        env_.mixer->setInputs(*moved);
}

// The order was already set on entering the tile, so a drop only ends the dimming. A cancelled
// drag likewise keeps the order it had reached.
void InputStripView::dropOnTile() { setDragged(std::nullopt); }

void InputStripView::endDrag() { setDragged(std::nullopt); }

void InputStripView::startDrag(InputTileView* tile) {
    const QUuid id = tile->inputID();
    // Must come before exec, which returns only when the drag is over: the tiles entered meanwhile
    // are handled with draggedInput_, not with the text in the mime data.
    beginDrag(id);
    auto* drag = new QDrag(tile);
    auto* mime = new QMimeData;
    mime->setText(uuidText(id));
    drag->setMimeData(mime);
    drag->setPixmap(tile->pictureArea()->grab());
    drag->exec(Qt::MoveAction);
    // However the drag ended (on a tile, elsewhere, or cancelled), nothing stays dimmed.
    endDrag();
}

ColorCardPicker* InputStripView::showColorCardPicker() {
    // One picker at a time: closing the old one also deletes it, because of WA_DeleteOnClose, and
    // the QPointer goes null by itself.
    if (picker_) picker_->close();
    picker_ = new ColorCardPicker(selectedColor_, [this](const QColor& c) { addColorCard(*env_.mixer, c); }, this);
    picker_->setAttribute(Qt::WA_DeleteOnClose);
    // The choice is kept in the strip because the picker is deleted on closing; the next one opens
    // with it.
    connect(picker_, &ColorCardPicker::selectedColorChanged, this, [this](const QColor& c) { selectedColor_ = c; });
    // The enum value is used as an index, so the place of colorCard in AddTileKind must equal its
    // place among the add tiles.
    QWidget* anchor = addTiles_[std::size_t(AddTileKind::colorCard)];
    picker_->adjustSize();
    // Centred above the tile with a gap of 4: for a tile 120 wide and a picker 200 wide, x is 60 -
    // 100 = -40 from the tile's left edge. The size must be settled by adjustSize first.
    picker_->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - picker_->width() / 2, -picker_->height() - 4)));
    picker_->show();
    return picker_;
}

void InputStripView::addTileClicked(int index) {
    switch (addTileInfoAt(index).kind) {
    case AddTileKind::input:
    case AddTileKind::audio:
        if (env_.showAddInputSheet) env_.showAddInputSheet(std::nullopt);
        break;
    case AddTileKind::mediaFile:
    case AddTileKind::image: {
        const bool video = addTileInfoAt(index).kind == AddTileKind::mediaFile;
        const QString path = chooseFile(video ? StripFileKind::video : StripFileKind::image);
        if (path.isEmpty()) break;
        // Whichever tile's panel it came from, a file is added as what it is.
        if (mediaFileKindForPath(path) != MediaFileKind::stillImage) {
            // The two ways report failure differently: a video through the callback, an image
            // through the returned reason, where none means it was added.
            addVideoFile(env_, path, this,
                         [this](const QString& why) { showMessage(QStringLiteral("Couldn't add the video"), why); });
        } else if (const auto why = addImageFile(*env_.mixer, path)) {
            showMessage(QStringLiteral("Couldn't add the image"), *why);
        }
        break;
    }
    case AddTileKind::colorCard: showColorCardPicker(); break;
    }
}

QString InputStripView::chooseFile(StripFileKind kind) const {
    if (env_.chooseFile) return env_.chooseFile(kind);
    QString filter;
    if (kind == StripFileKind::video) {
        filter = QStringLiteral("Videos (*.mov *.mp4 *.m4v *.avi *.mkv *.mxf *.webm *.mpg *.mpeg *.ts *.mts)");
    } else {
        QStringList patterns;
        // The patterns come from the formats Qt can read in this installation, so "png" becomes
        // "*.png" and an added image plugin widens the filter by itself.
        for (const QByteArray& f : QImageReader::supportedImageFormats())
            patterns << QStringLiteral("*.") + QString::fromLatin1(f);
        filter = QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
    }
    // The dialog wants a non-const parent, hence the cast in a const method. Cancelling gives an
    // empty path, which addTileClicked takes as nothing to do.
    return QFileDialog::getOpenFileName(const_cast<InputStripView*>(this), QString(), QString(), filter);
}

void InputStripView::showMessage(const QString& title, const QString& text) const {
    if (env_.showMessage) {
        env_.showMessage(title, text);
        return;
    }
    QMessageBox::warning(const_cast<InputStripView*>(this), title, text);
}

} // namespace kalmo
