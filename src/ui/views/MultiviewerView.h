#pragma once

#include "core/Scheduler.h"
#include "mixer/MixerState.h"
#include "model/AnyInputSource.h"
#include "ui/views/PipBoxWidget.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace kalmo {

class InputContentView;
class MultiviewerTile;
class WideCanvasView;

// The sizes of a multiviewer of `height` pixels with `tileCount` grid tiles: 4 columns
// above 4 tiles, else 2; the Preview/Program row takes 42% of the height left after the
// 8-pixel insets and the 6-pixel gap, the grid rows share the rest with 6-pixel gaps.
struct MultiviewerGeometry {
    int columns = 2;
    int rows = 0;
    int rowsShown = 1;
    double available = 0;
    double topHeight = 0;
    double rowHeight = 0;
    bool operator==(const MultiviewerGeometry&) const = default;
};
MultiviewerGeometry multiviewerGeometry(qint64 tileCount, double height);

// The border of a grid tile: Program red before Preview green, else faint white.
QColor multiviewerTallyColor(const QUuid& input, const OptionalId& programInputID, const OptionalId& previewInputID);
// The border of a grid tile without an input (empty, or its input left the show).
QColor multiviewerEmptyTileColor();

// A monitoring wall for one output: a large Preview and Program pair across the top
// and a grid of 4 to 16 input tiles below, each with the input's name and a tally
// border. The grid comes from the output's multiviewer configuration; tally colours
// follow Preview and Program at once.
class MultiviewerView : public QWidget {
    Q_OBJECT
public:
    // `programInput` is what the Program tile shows (the output's input). Without
    // `pipBoxes` the tile's PIP boxes only show: a wall is watched, not edited.
    MultiviewerView(MixerState& mixer, Scheduler& scheduler, qint64 outputNumber, InputRef programInput,
                    PipBoxFactory pipBoxes = {}, QWidget* parent = nullptr);

    qint64 outputNumber() const { return outputNumber_; }
    void setProgramInput(InputRef input);

    MultiviewerTile* previewTile() const { return previewTile_; }
    MultiviewerTile* programTile() const { return programTile_; }
    // One entry per grid position; null for empty clear cells.
    const std::vector<MultiviewerTile*>& gridTiles() const { return grid_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildGrid();
    void refreshPreview();
    void refreshTally();
    void refreshProgramAspect();
    void layoutTiles();

    MixerState& mixer_;
    Scheduler& scheduler_;
    qint64 outputNumber_;
    InputRef programInput_;
    InputContentView* previewContent_;
    WideCanvasView* programCanvas_;
    MultiviewerTile* previewTile_;
    MultiviewerTile* programTile_;
    MultiviewerConfig config_;
    std::vector<MultiviewerTile*> grid_;
    std::vector<InputRef> gridInputs_;
    std::vector<QMetaObject::Connection> nameWatches_;
};

} // namespace kalmo
