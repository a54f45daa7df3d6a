#pragma once

#include "mixer/MixerState.h"
#include "ui/strip/InputStripEnvironment.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QSlider;
class QVariantAnimation;

namespace kalmo {

class AddTile;
class ColorCardPicker;
class InputTileView;
class ThumbnailSizeSlider;

// The inputs that get a tile: the show's inputs in order, without `hidden` (the
// lower-third clips, which are inputs of the show but have no tile).
InputList stripVisibleInputs(const InputList& inputs, const std::set<QUuid>& hidden);
// The scroll targets: the visible inputs' ids (as UUID text), then the five add tiles'
// text ids.
std::vector<QString> stripScrollTargets(const InputList& visible);
// The target a slider value v (0...1) scrolls to among n: v x (n - 1) rounded, halves
// away from zero, clamped; none when there are no targets.
std::optional<int> stripScrollIndex(double v, int n);
// The whole input list after dragging the input `dragged` onto `target`: the dragged
// input takes the target's index and the target shifts one place towards the dragged
// input's old place. Indices count every input, hidden ones included. None when either
// is not in the list or both are the same.
std::optional<InputList> stripMovedInputs(const InputList& inputs, const QUuid& dragged, const QUuid& target);

// The horizontal strip of input tiles: the tile-size handle, one tile per visible input
// in show order, the five add tiles, and a thin scroll slider under the row. Tiles are
// reordered live by dragging one onto another; tiles are kept across reorders, so a
// live source is never restarted by one. A change of the mixer refreshes only the
// tiles it changes (a take, the two that leave and the two that join Program and
// Preview), so a change costs the same in a show of any size; a new tile scale
// refreshes them all.
class InputStripView : public QWidget {
    Q_OBJECT
public:
    static constexpr double rowHeight = 170;

    explicit InputStripView(const InputStripEnvironment& environment, QWidget* parent = nullptr);
    ~InputStripView() override;

    // The ids of the lower-third clips (their inputs get no tile).
    void setLowerThirdClipIDs(const std::set<QUuid>& ids);

    InputList visibleInputs() const;
    std::vector<QString> scrollTargets() const;

    // The tiles in strip order, and the tile of one input.
    std::vector<InputTileView*> tiles() const;
    InputTileView* tile(const QUuid& id) const;
    AddTile* addTile(int index) const { return addTiles_[std::size_t(index)]; }
    ThumbnailSizeSlider* sizeHandle() const { return sizeHandle_; }
    QSlider* scrollSlider() const { return scrollSlider_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    QWidget* tileRow() const { return row_; }

    // The scroll slider: a new value scrolls the strip to the target it maps to, whose
    // id is returned (empty when there is none).
    double scrollSliderValue() const { return scrollSliderValue_; }
    QString setScrollSliderValue(double v);
    // The horizontal offset the strip scrolls to for the last slider value.
    int scrollOffsetTarget() const { return scrollOffsetTarget_; }

    // Reordering by dragging: the dragged tile is dimmed until the drag ends, in any way.
    std::optional<QUuid> draggedInput() const { return draggedInput_; }
    void beginDrag(const QUuid& id);
    void dragEnteredTile(const QUuid& targetID);
    void dropOnTile();
    void endDrag();

    // The colour-card popover's colour (kept for as long as the strip lives).
    QColor selectedCardColor() const { return selectedColor_; }
    // Opens the colour-card popover; it is closed when it is not wanted any more.
    ColorCardPicker* showColorCardPicker();
    // The add tiles' clicks.
    void addTileClicked(int index);

private:
    void rebuildTiles();
    // Runs `refresh` on the tiles of these inputs, each once (inputs without a tile
    // are passed over).
    void refreshTiles(const std::set<QUuid>& ids, void (InputTileView::*refresh)());
    // The mixer's changes, each passed to the tiles whose state it changes.
    void followMixer();
    void applyScale();
    void startDrag(InputTileView* tile);
    void setDragged(const std::optional<QUuid>& id);
    QString chooseFile(StripFileKind kind) const;
    void showMessage(const QString& title, const QString& text) const;

    InputStripEnvironment env_;
    std::set<QUuid> hidden_;
    // By identity, hashed: looked up for every tile whenever the list of inputs changes.
    QHash<QUuid, InputTileView*> tiles_;
    // What the tiles show of the mixer, as of its last change.
    OptionalId shownPreview_;
    OptionalId shownProgram_;
    OutputInputMap shownRouting_;
    DskInputList shownDsk_;
    AspectModeMap shownAspectModes_;
    std::optional<QUuid> draggedInput_;
    double scrollSliderValue_ = 0.0;
    int scrollOffsetTarget_ = 0;
    QColor selectedColor_{Qt::black};

    QWidget* row_ = nullptr;
    ThumbnailSizeSlider* sizeHandle_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* content_ = nullptr;
    QHBoxLayout* contentLayout_ = nullptr;
    std::vector<AddTile*> addTiles_;
    QSlider* scrollSlider_ = nullptr;
    QVariantAnimation* scrollAnimation_ = nullptr;
    QPointer<ColorCardPicker> picker_;
};

} // namespace kalmo
