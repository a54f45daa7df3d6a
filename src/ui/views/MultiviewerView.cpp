/*
 * Builds the wall's tiles and keeps them current from the mixer's signals. A change of the
 * configuration, the input list or an input's name rebuilds the grid, while a change of Preview or
 * Program only recolours the tiles already there. grid_ and gridInputs_ are filled together, one
 * entry per position, and the tally and layout loops depend on that order. layoutTiles works from
 * config_, the copy taken at the last rebuild, so the geometry matches the tiles that exist.
 */
#include "ui/views/MultiviewerView.h"

#include "ui/style/ConsolePalette.h"
#include "ui/views/InputContentView.h"
#include "ui/views/MultiviewerTile.h"
#include "ui/views/PictureInPictureOverlay.h"
#include "ui/views/WideCanvasView.h"

#include <QPalette>
#include <algorithm>

namespace kalmo {

namespace {
constexpr double inset = 8;
constexpr double spacing = 6;

QColor whiteAt(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

MultiviewerGeometry multiviewerGeometry(qint64 tileCount, double height) {
    MultiviewerGeometry g;
    g.columns = tileCount > 4 ? 4 : 2;
    // Division rounded up: 5 tiles in 4 columns give (5 + 3) / 4 = 2 rows. A negative count is
    // taken as 0 and gives no rows.
    g.rows = int((std::max<qint64>(tileCount, 0) + g.columns - 1) / g.columns);
    // At least one row is laid out even without tiles, which also keeps the division for rowHeight
    // from being by zero.
    g.rowsShown = std::max(g.rows, 1);
    g.available = height - 2 * inset - spacing;
    g.topHeight = g.available * 0.42;
    // For a height of 1080 and 16 tiles: 1058 is available, the top row takes 444.36, and the four
    // rows share the rest less three gaps, (1058 - 444.36 - 18) / 4 = 148.91 each.
    g.rowHeight = (g.available - g.topHeight - (g.rowsShown - 1) * spacing) / g.rowsShown;
    return g;
}

QColor multiviewerTallyColor(const QUuid& input, const OptionalId& programInputID, const OptionalId& previewInputID) {
    if (programInputID && *programInputID == input) return ConsolePalette::programRed();
    if (previewInputID && *previewInputID == input) return ConsolePalette::previewGreen();
    return whiteAt(0.3);
}

QColor multiviewerEmptyTileColor() { return whiteAt(0.15); }

MultiviewerView::MultiviewerView(MixerState& mixer, Scheduler& scheduler, qint64 outputNumber, InputRef programInput,
                                 PipBoxFactory pipBoxes, QWidget* parent)
    : QWidget(parent), mixer_(mixer), scheduler_(scheduler), outputNumber_(outputNumber),
      programInput_(std::move(programInput)) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);

    // Made without a parent, because the tile created next takes it as its child.
    previewContent_ = new InputContentView(mixer_, &scheduler_, nullptr);
    previewTile_ = new MultiviewerTile(QStringLiteral("PREVIEW"), ConsolePalette::previewGreen(), 16.0 / 9.0,
                                       previewContent_, this);
    if (!pipBoxes) {
        // The captures refer to the mixer and the scheduler themselves, so the factory stays
        // usable after the constructor returns for as long as those two live.
        pipBoxes = [&mixer, &scheduler](std::optional<std::size_t>, QWidget* p) -> PipBoxWidget* {
            return new PictureInPictureOverlay(mixer, scheduler, std::nullopt, p);
        };
    }
    programCanvas_ = new WideCanvasView(mixer_, scheduler_, programInput_, true, std::move(pipBoxes));
    programTile_ = new MultiviewerTile(QStringLiteral("PROGRAM"), ConsolePalette::programRed(), 16.0 / 9.0,
                                       programCanvas_, this);

    connect(&mixer_, &MixerState::multiviewerConfigsChanged, this, [this] { rebuildGrid(); });
    // An id in the configuration or in Preview may now lead to a different input or to none, so
    // both are looked up again.
    connect(&mixer_, &MixerState::inputsChanged, this, [this] {
        rebuildGrid();
        refreshPreview();
    });
    connect(&mixer_, &MixerState::previewInputIDChanged, this, [this] {
        refreshPreview();
        refreshTally();
    });
    // Only the borders follow the Program id. The input given to the Program tile changes through
    // setProgramInput.
    connect(&mixer_, &MixerState::programInputIDChanged, this, [this] { refreshTally(); });
    connect(&mixer_, &MixerState::canvasModeChanged, this, [this] { refreshProgramAspect(); });
    // The signals report later changes only, so the present state is read once here.
    refreshPreview();
    refreshProgramAspect();
    rebuildGrid();
}

void MultiviewerView::setProgramInput(InputRef input) {
    programInput_ = std::move(input);
    programCanvas_->setProgramInput(programInput_);
}

void MultiviewerView::refreshPreview() {
    const OptionalId& id = mixer_.previewInputID();
    previewContent_->setInput(id ? mixer_.input(*id) : nullptr);
}

void MultiviewerView::refreshProgramAspect() {
    programTile_->setAspectRatio(mixer_.canvasMode() == CanvasMode::dual4k ? 32.0 / 9.0 : 16.0 / 9.0);
}

void MultiviewerView::refreshTally() {
    // Positions without a tile are skipped, and tiles without an input keep their faint border.
    for (std::size_t i = 0; i < grid_.size(); ++i)
        if (grid_[i] && gridInputs_[i])
            grid_[i]->setBorderColor(multiviewerTallyColor(gridInputs_[i]->id(), mixer_.programInputID(),
                                                           mixer_.previewInputID()));
}

void MultiviewerView::rebuildGrid() {
    config_ = mixer_.multiviewerConfigForOutput(outputNumber_);
    for (auto* tile : grid_) delete tile;
    // The name watches tie the input's source to this view, not to a tile, so deleting the tiles
    // does not end them. Left connected, they would pile up, and one rename would rebuild the grid
    // several times.
    for (const auto& watch : nameWatches_) disconnect(watch);
    nameWatches_.clear();
    grid_.clear();
    gridInputs_.clear();
    const auto g = multiviewerGeometry(config_.tileCount, height());
    const std::size_t positions = std::size_t(g.rowsShown * g.columns);
    for (std::size_t i = 0; i < positions; ++i) {
        // The rows shown can hold more cells than there are entries: 6 tiles make 2 rows of 4, so
        // with 6 entries the last two positions stay null. The null entries keep an index equal to
        // its cell.
        if (i >= config_.tileInputIDs.size()) {
            grid_.push_back(nullptr);
            gridInputs_.push_back(nullptr);
            continue;
        }
        const auto& entry = config_.tileInputIDs[i];
        // An empty entry and an id for which the lookup gives null end the same way, as a tile
        // with a dash and no content.
        const InputRef input = entry ? mixer_.input(*entry) : nullptr;
        MultiviewerTile* tile = nullptr;
        if (input) {
            tile = new MultiviewerTile(input->base()->name(),
                                       multiviewerTallyColor(input->id(), mixer_.programInputID(),
                                                             mixer_.previewInputID()),
                                       16.0 / 9.0, new InputContentView(mixer_, &scheduler_, input), this);
            // A renamed input gets its new caption.
            nameWatches_.push_back(
                connect(input->base().get(), &InputSource::nameChanged, this, [this] { rebuildGrid(); }));
        } else {
            tile = new MultiviewerTile(QStringLiteral("\u2014"), multiviewerEmptyTileColor(), 16.0 / 9.0, nullptr,
                                       this);
        }
        // A rebuild can happen while the wall is on screen, and children added then stay hidden
        // until shown.
        tile->show();
        grid_.push_back(tile);
        gridInputs_.push_back(input);
    }
    layoutTiles();
}

void MultiviewerView::layoutTiles() {
    const double W = width();
    const auto g = multiviewerGeometry(config_.tileCount, height());
    const double inner = W - 2 * inset;
    const double topCell = (inner - spacing) / 2.0;
    previewTile_->setGeometry(QRectF(inset, inset, topCell, g.topHeight).toRect());
    programTile_->setGeometry(QRectF(inset + topCell + spacing, inset, topCell, g.topHeight).toRect());
    // At a width of 1920 with 4 columns, inner is 1904 and a cell is (1904 - 18) / 4 = 471.5 wide.
    // The last column starts at 8 + 3 * 477.5 = 1440.5 and ends at 1912, 8 short of the edge.
    const double cell = (inner - (g.columns - 1) * spacing) / g.columns;
    for (std::size_t i = 0; i < grid_.size(); ++i) {
        if (!grid_[i]) continue;
        // Positions fill row by row: with 4 columns, index 5 is row 1, column 1.
        const int r = int(i) / g.columns, c = int(i) % g.columns;
        const double x = inset + c * (cell + spacing);
        const double y = inset + g.topHeight + spacing + r * (g.rowHeight + spacing);
        grid_[i]->setGeometry(QRectF(x, y, cell, g.rowHeight).toRect());
    }
}

void MultiviewerView::resizeEvent(QResizeEvent*) { layoutTiles(); }

} // namespace kalmo
