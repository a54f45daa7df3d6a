/*
 * Checks the multiviewer wall from its arithmetic up to its pixels. The MultiviewerLayout tests
 * feed tables of numbers to the free functions for grid geometry, tile boxes and tally colours,
 * and need no widgets. The Multiviewer tests build a view on the fixture's mixer, where needed
 * after adding colour cards, a tile configuration and the Program and Preview choices. They then
 * read captions, borders and positions, or sample a screenshot at points worked out from the same
 * geometry.
 */
#include "ui/UiTestSupport.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "sources/StillImageInput.h"
#include "ui/style/ConsolePalette.h"
#include "ui/views/FrameView.h"
#include "ui/views/MultiviewerTile.h"
#include "ui/views/MultiviewerView.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Compares channel by channel, so red, green and blue may each be off by `tolerance` at once;
// alpha is ignored.
bool near(QColor a, QColor b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class Multiviewer : public MixerFixture {
protected:
    Multiviewer() { FrameView::setOpenGLAllowed(false); }
    std::shared_ptr<StillImageInput> addCard(const QString& name, QColor colour) {
        return add(StillImageInput::colorCard(name, colour));
    }
    // `ids` may be shorter than `count`: the grid is still laid out for `count` cells, and those
    // past the end of the list get a null tile, while a nullopt entry gets an empty one. The key 1
    // is the number the views here are built with.
    void setTiles(qint64 count, std::vector<std::optional<QUuid>> ids) {
        MultiviewerConfig config;
        config.tileCount = count;
        config.tileInputIDs = std::move(ids);
        mixer->setMultiviewerConfigs({{1, config}});
    }
};

} // namespace

TEST(MultiviewerLayout, GridGeometryByTileCount) {
    struct Case {
        qint64 tiles;
        double height;
        int columns, rows;
        double topHeight, rowHeight;
    };
    // Margins of 8 at top and bottom and a gap of 6 under the top row leave 1058 of 1080, and the
    // top row takes 42 % of that, 444.36. The grid rows share the rest less 6 between neighbours:
    // for 16 tiles (1058 - 444.36 - 18) / 4 = 148.91.
    const Case cases[] = {
        {4, 1080, 2, 2, 444.36, (1058 - 444.36 - 6) / 2},
        {8, 1080, 4, 2, 444.36, (1058 - 444.36 - 6) / 2},
        {12, 1080, 4, 3, 444.36, (1058 - 444.36 - 12) / 3},
        {16, 1080, 4, 4, 444.36, 148.91},
        // No tiles at all still keeps one row.
        {0, 1080, 2, 0, 444.36, 1058 - 444.36},
    };
    for (const Case& c : cases) {
        const MultiviewerGeometry g = multiviewerGeometry(c.tiles, c.height);
        EXPECT_EQ(g.columns, c.columns) << c.tiles;
        EXPECT_EQ(g.rows, c.rows) << c.tiles;
        EXPECT_NEAR(g.available, 1058, 1e-9);
        EXPECT_NEAR(g.topHeight, c.topHeight, 1e-9) << c.tiles;
        EXPECT_NEAR(g.rowHeight, c.rowHeight, 0.005) << c.tiles;
    }
}

TEST(MultiviewerLayout, TileBoxKeepsItsAspectCentred) {
    struct Case {
        QSizeF cell;
        double aspect;
        QRectF expected;
    };
    // The largest box of the aspect that fits, centred: 320 x 90 holds a 16:9 box 160 wide, so x
    // is (320 - 160) / 2 = 80. An aspect or a height of zero gives back the whole cell.
    const Case cases[] = {
        {{320, 90}, 16.0 / 9.0, {80, 0, 160, 90}},
        {{160, 180}, 16.0 / 9.0, {0, 45, 160, 90}},
        {{640, 90}, 32.0 / 9.0, {160, 0, 320, 90}},
        {{100, 50}, 0, {0, 0, 100, 50}},
        {{100, 0}, 16.0 / 9.0, {0, 0, 100, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(multiviewerTileBox(c.cell, c.aspect), c.expected);
}

TEST(MultiviewerLayout, TallyColours) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    QColor faint(Qt::white);
    faint.setAlphaF(0.3f);
    struct Case {
        const char* name;
        OptionalId program, preview;
        QColor expected;
    };
    const Case cases[] = {
        {"on Program", a, b, ConsolePalette::programRed()},
        {"on Preview", b, a, ConsolePalette::previewGreen()},
        {"on both: Program wins", a, a, ConsolePalette::programRed()},
        {"on neither", b, b, faint},
        {"nothing anywhere", {}, {}, faint},
    };
    for (const Case& c : cases) EXPECT_EQ(multiviewerTallyColor(a, c.program, c.preview), c.expected) << c.name;
    // QColor stores alpha as an integer, so 0.15 need not come back exactly.
    EXPECT_NEAR(multiviewerEmptyTileColor().alphaF(), 0.15, 0.005);
}

TEST_F(Multiviewer, DefaultConfigurationShowsFourEmptyTiles) {
    MultiviewerView view(*mixer, scheduler, 1, nullptr);
    view.resize(640, 360);
    ASSERT_EQ(view.gridTiles().size(), 4u);
    for (auto* tile : view.gridTiles()) {
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->captionText(), QStringLiteral("\u2014"));
        EXPECT_EQ(tile->borderColor(), multiviewerEmptyTileColor());
        EXPECT_EQ(tile->content(), nullptr);
    }
    EXPECT_EQ(view.previewTile()->captionText(), "PREVIEW");
    EXPECT_EQ(view.programTile()->captionText(), "PROGRAM");
}

TEST_F(Multiviewer, GridFollowsConfigurationInputsAndTally) {
    addCard("Cam one", Qt::red);
    addCard("Cam two", Qt::blue);
    addCard("Gone", Qt::gray);
    // The id is taken before the input goes, so that the configuration can still name an input the
    // mixer no longer has.
    const QUuid gone = id("Gone");
    mixer->removeInput(gone);
    setTiles(8, {id("Cam one"), id("Cam two"), std::nullopt, gone, id("Cam one")});
    mixer->setProgramInputID(id("Cam one"));
    mixer->setPreviewInputID(id("Cam two"));
    MultiviewerView view(*mixer, scheduler, 1, mixer->input(id("Cam one")));
    view.resize(1280, 720);
    const auto& tiles = view.gridTiles();
    ASSERT_EQ(tiles.size(), 8u);
    EXPECT_EQ(tiles[0]->captionText(), "CAM ONE");
    EXPECT_EQ(tiles[0]->borderColor(), ConsolePalette::programRed());
    EXPECT_EQ(tiles[1]->borderColor(), ConsolePalette::previewGreen());
    EXPECT_EQ(tiles[2]->captionText(), QStringLiteral("\u2014"));
    EXPECT_EQ(tiles[3]->captionText(), QStringLiteral("\u2014")) << "an input that left the show";
    EXPECT_EQ(tiles[3]->borderColor(), multiviewerEmptyTileColor());
    for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(tiles[i], nullptr) << "clear cell " << i;
    // A 4 x 2 grid: the fifth tile starts the second row.
    EXPECT_EQ(tiles[4]->x(), tiles[0]->x());
    EXPECT_GT(tiles[4]->y(), tiles[0]->y());
    // A take recolours at once.
    mixer->cut();
    EXPECT_EQ(tiles[0]->borderColor(), ConsolePalette::previewGreen());
    EXPECT_EQ(tiles[1]->borderColor(), ConsolePalette::programRed());
    // The Program tile is 32:9 on the wide canvas.
    EXPECT_EQ(view.programTile()->aspectRatio(), 16.0 / 9.0);
    // The existing view must follow the canvas mode without being built again.
    mixer->setCanvasMode(CanvasMode::dual4k);
    EXPECT_EQ(view.programTile()->aspectRatio(), 32.0 / 9.0);
}

TEST_F(Multiviewer, ScreenshotShowsPicturesAndTallyBorders) {
    addCard("Red", Qt::red);
    addCard("Green", Qt::green);
    addCard("Blue", Qt::blue);
    setTiles(4, {id("Red"), id("Green"), id("Blue"), std::nullopt});
    mixer->setProgramInputID(id("Red"));
    mixer->setPreviewInputID(id("Green"));
    MultiviewerView view(*mixer, scheduler, 1, mixer->input(id("Red")));
    view.resize(640, 360);
    view.show();
    const QImage shot = settledShot(view);
    // available 338, top row 141.96 high from y 8; cells 309 wide; boxes 16:9 centred.
    EXPECT_TRUE(near(shot.pixelColor(162, 60), Qt::green)) << "Preview tile";
    EXPECT_TRUE(near(shot.pixelColor(477, 60), Qt::red)) << "Program tile";
    // Grid rows 95.02 high from y 155.96; boxes 168.9 x 95.02 centred in 309-wide cells.
    const int row0 = 190, row1 = 290;
    // The cells are (640 - 16 - 6) / 2 = 309 wide and start at x 8 and 323, so 162 and 477 are
    // their middles. Row 0 covers y 155.96 to 250.98 and row 1 y 256.98 to 352, which puts 190 and
    // 290 well inside.
    EXPECT_TRUE(near(shot.pixelColor(162, row0), Qt::red));
    EXPECT_TRUE(near(shot.pixelColor(477, row0), Qt::green));
    EXPECT_TRUE(near(shot.pixelColor(162, row1), Qt::blue));
    EXPECT_TRUE(near(shot.pixelColor(477, row1), Qt::black)) << "empty tile";
    // Tally borders at the left edges of the boxes (box of tile 0 starts at x 78).
    const QRect box0 = view.gridTiles()[0]->boxRect().translated(view.gridTiles()[0]->pos());
    // `boxRect` is relative to its tile, hence the shift by the tile's position. An edge pixel may
    // be blended with its neighbours, so the margin is 40 here.
    EXPECT_TRUE(near(shot.pixelColor(box0.left(), row0), ConsolePalette::programRed(), 40));
    const QRect box1 = view.gridTiles()[1]->boxRect().translated(view.gridTiles()[1]->pos());
    EXPECT_TRUE(near(shot.pixelColor(box1.left(), row0), ConsolePalette::previewGreen(), 40));
    // Outside the boxes the wall is black.
    EXPECT_TRUE(near(shot.pixelColor(20, row0), Qt::black));
}
