/*
 * Checks the input strip from its plain rules up to a working strip: scroll targets, drag moves,
 * borders and faces first, then tiles, chips, add tiles and popovers. The tests act on a mixer or
 * on the strip's widgets and compare the two, since tiles must follow the mixer and clicks must
 * reach it. StripFixture supplies the strip's surroundings as callbacks that record their calls
 * and return prepared answers. Timed or deferred work runs when a test pumps the fixture's
 * scheduler or Qt's events, so checks on such work come after that pump.
 */
#include "ui/UiTestSupport.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "core/UuidText.h"
#include "mixer/MixerMediaFakes.h"
#include "sources/MediaFixtures.h"
#include "sources/AudioDeviceInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/StillImageInput.h"
#include "ui/strip/AddTile.h"
#include "ui/strip/ColorCardPicker.h"
#include "ui/strip/ISOArming.h"
#include "ui/strip/ISORecordToggle.h"
#include "ui/strip/InputStripView.h"
#include "ui/strip/InputTileView.h"
#include "ui/strip/ThumbnailSizeSlider.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/style/ToggleChip.h"
#include "ui/views/FrameView.h"

#include <QApplication>
#include <QColorDialog>
#include <QPointer>
#include <QTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The armed set of a recorder, in memory.
class FakeISOArming final : public ISOArming {
public:
    std::set<QUuid> isoEnabledInputIDs() const override { return armed; }
    void toggleISO(const QUuid& id) override {
        // erase() returns how many ids it removed, so 0 means the id was not armed and it is
        // inserted instead. The signal follows either way, and it is what lets a dot redraw
        // itself.
        if (!armed.erase(id)) armed.insert(id);
        emit isoEnabledInputIDsChanged();
    }
    std::set<QUuid> armed;
};

// Media inputs on fake players, kept at hand with their players.
FakeMedia makeMedia(Scheduler& scheduler, const QString& name) {
    auto player = std::make_unique<FakeMediaPlayer>();
    // The raw pointer is taken before the player moves into the input, and tests use it to read
    // volume and play state. It is valid only while that input owns the player, which is why both
    // are returned together.
    FakeMediaPlayer* raw = player.get();
    auto input = std::make_shared<MediaFileInput>(name + ".mov", std::move(player), scheduler);
    return {input, raw};
}

// Fills an InputStripEnvironment with pointers to the fixture's own members and with lambdas that
// hold this. Strips made from it must therefore go before the fixture does, as the local ones in
// the tests do.
class StripFixture : public MixerFixture {
protected:
    StripFixture() {
        FrameView::setOpenGLAllowed(false);
        env.mixer = mixer.get();
        env.scheduler = &scheduler;
        env.isoArming = &arming;
        // Each request is recorded before the answer is given, so chosenKinds also counts panels
        // that were cancelled or whose file was refused. An empty nextFile stands for a cancelled
        // panel.
        env.chooseFile = [this](StripFileKind kind) {
            chosenKinds.push_back(kind);
            return nextFile;
        };
        env.showMessage = [this](const QString& title, const QString& text) { messages << title + ": " + text; };
        env.showAddInputSheet = [this](std::optional<QUuid> replacing) { sheets.push_back(replacing); };
        // The player is a fake, so the path need not exist on disk. The test of real files empties
        // this callback before it makes its strip.
        env.openMediaFile = [this](const QString& path) {
            auto media = std::make_shared<MediaFileInput>(path, std::make_unique<FakeMediaPlayer>(), scheduler);
            return media;
        };
    }
    std::unique_ptr<InputStripView> makeStrip() {
        env.mixer = mixer.get();  // the mixer of the moment: makeMixer() replaces it
        auto strip = std::make_unique<InputStripView>(env);
        // The strip gets a size but is not shown. Tests that need a real layout, pixels or mouse
        // input show it themselves.
        strip->resize(1200, 220);
        return strip;
    }
    // The names of the inputs in show order.
    QString order() const {
        // Names are joined without a separator, so three inputs with one-letter names read "ABC".
        // This is the mixer's order, hidden inputs included; tileOrder() below gives what the
        // strip displays.
        QStringList names;
        for (const auto& in : mixer->inputs()) names << in->base()->name();
        return names.join("");
    }
    QString tileOrder(const InputStripView& strip) const {
        QStringList names;
        for (auto* t : strip.tiles()) names << t->nameText();
        return names.join("");
    }

    FakeISOArming arming;
    InputStripEnvironment env;
    QString nextFile;
    std::vector<StripFileKind> chosenKinds;
    QStringList messages;
    std::vector<std::optional<QUuid>> sheets;
};

} // namespace

// ---- plain rules -------------------------------------------------------------------

TEST_F(StripFixture, ScrollIndexMapsTheSliderOntoTilesAndAddTiles) {
    EXPECT_EQ(stripScrollIndex(0.5, 0), std::nullopt);
    struct Case {
        int inputs;
        double v;
        QString target;  // a visible input's name or an add tile's id
    };
    // The index is the slider value times the last index, rounded with halves going up, and
    // clamped to the ends. With no inputs there are five add tiles, so 0.37 * 4 = 1.48 gives 1.
    // With three inputs there are eight targets, so 0.5 * 7 = 3.5 gives 4, the second add tile
    // after A, B and C.
    const Case cases[] = {
        {0, 0.0, "input-strip-add-input"}, {0, 1.0, "input-strip-add-audio"},
        {0, 0.5, "input-strip-add-image"}, {0, 0.37, "input-strip-add-media"},  // 1.48 -> 1
        {0, 0.375, "input-strip-add-image"},                                     // 1.5 -> 2
        {3, 0.0, "A"}, {3, 0.5, "input-strip-add-media"},                        // 3.5 -> 4
        {3, 1.0, "input-strip-add-audio"}, {3, 1.7, "input-strip-add-audio"}, {3, -0.4, "A"},
    };
    for (const auto& c : cases) {
        makeMixer();
        // makeMixer() starts an empty show, so the names of the previous case have to go too.
        // Otherwise id() could return inputs of the old mixer.
        byName.clear();
        addPlainInputs(c.inputs);
        const auto targets = stripScrollTargets(mixer->inputs());
        ASSERT_EQ(int(targets.size()), c.inputs + 5);
        const auto index = stripScrollIndex(c.v, int(targets.size()));
        ASSERT_TRUE(index);
        // Inputs are addressed in the target list by the text of their id and add tiles by a fixed
        // name. The case table uses letters for inputs, which are translated here.
        const QString expected = byName.count(c.target) ? uuidText(id(c.target)) : c.target;
        EXPECT_EQ(targets[std::size_t(*index)], expected) << c.inputs << " inputs at " << c.v;
    }
}

TEST_F(StripFixture, LowerThirdClipsHaveNoTileAndNoScrollTarget) {
    addPlainInputs(3);
    auto strip = makeStrip();
    EXPECT_EQ(tileOrder(*strip), "ABC");
    strip->setLowerThirdClipIDs({id("B")});
    EXPECT_EQ(tileOrder(*strip), "AC");
    EXPECT_EQ(strip->tile(id("B")), nullptr);
    const auto targets = strip->scrollTargets();
    // Three inputs less the hidden clip, plus five add tiles, make 7. C thereby moves up to index
    // 1, and the slider can no longer stop at B.
    ASSERT_EQ(targets.size(), 7u);
    EXPECT_EQ(targets[1], uuidText(id("C")));
    EXPECT_EQ(strip->setScrollSliderValue(1.0), "input-strip-add-audio");
    EXPECT_EQ(strip->setScrollSliderValue(0.0), uuidText(id("A")));
}

TEST_F(StripFixture, MoveTableCountsEveryInputIncludingHiddenOnes) {
    struct Case {
        int count;
        QString dragged, target, expected;  // expected empty: no move
    };
    // The dragged input takes the index its target had before the move. A onto C: C is at 2,
    // taking A out leaves BCD, and A at 2 gives BCAD. D onto B: B is at 1, so ABC becomes ADBC.
    // Moving right thus lands behind the target, moving left before it.
    const Case cases[] = {
        {4, "A", "C", "BCAD"}, {4, "D", "B", "ADBC"}, {4, "A", "B", "BACD"}, {4, "B", "A", "BACD"},
        {4, "C", "C", ""},     {4, "A", "D", "BCDA"}, {4, "D", "A", "DABC"},
    };
    for (const auto& c : cases) {
        makeMixer();
        byName.clear();
        addPlainInputs(c.count);
        const auto moved = stripMovedInputs(mixer->inputs(), id(c.dragged), id(c.target));
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(moved) << c.dragged.toStdString() << " onto " << c.target.toStdString();
            continue;
        }
        ASSERT_TRUE(moved);
        QString got;
        for (const auto& in : *moved) got += in->base()->name();
        EXPECT_EQ(got, c.expected) << c.dragged.toStdString() << " onto " << c.target.toStdString();
    }
    // This still uses the mixer of the last case, where A exists, so it is the unknown dragged id
    // that makes the result empty.
    EXPECT_FALSE(stripMovedInputs(mixer->inputs(), QUuid::createUuid(), id("A"))) << "unknown dragged input";

    // A hidden lower-third input (H) keeps its place among the indices of the whole list.
    makeMixer();
    byName.clear();
    addPlain("A");
    addPlain("H");
    addPlain("B");
    addPlain("C");
    auto strip = makeStrip();
    strip->setLowerThirdClipIDs({id("H")});
    strip->beginDrag(id("A"));
    // In A, H, B, C the target B has index 2 although it is the second visible tile. Taking A out
    // leaves HBC, and A at 2 gives HBAC. Counting visible tiles would insert at 1 and give HABC,
    // leaving A before B on screen.
    strip->dragEnteredTile(id("B"));
    EXPECT_EQ(order(), "HBAC");
    EXPECT_EQ(tileOrder(*strip), "BAC");
    strip->dragEnteredTile(id("A")) /* the dragged tile itself */;
    EXPECT_EQ(order(), "HBAC");
}

TEST(ThumbnailSizeSliderRule, TrackPositionMapsToScale) {
    struct Case {
        double y, scale;
    };
    // The scale falls in a straight line from 1.6 at the top to 0.7 at the bottom of a track 100
    // high: at 25 it is 1.6 - 0.9 * 0.25 = 1.375. Positions outside the track, such as -20 and
    // 180, count as its ends.
    const Case cases[] = {{0, 1.6}, {-20, 1.6}, {100, 0.7}, {180, 0.7}, {50, 1.15}, {25, 1.375}};
    for (const auto& c : cases) EXPECT_NEAR(thumbnailScaleForTrackY(c.y, 100), c.scale, 1e-12) << c.y;
    // The ends are compared exactly, not within a tolerance, so the limits of the scale must be
    // reached without a rounding error.
    EXPECT_EQ(thumbnailScaleForTrackY(0, 100), 1.6);
    EXPECT_EQ(thumbnailScaleForTrackY(100, 100), 0.7);
    // The inverse rule places the handle. It has to agree with the mapping above, or the knob
    // would jump away from the pointer after a press.
    EXPECT_NEAR(knobYForScale(1.15, 100), 50, 1e-9);
    EXPECT_NEAR(knobYForScale(1.6, 100), 0, 1e-9);
    EXPECT_NEAR(knobYForScale(0.7, 100), 100, 1e-9);
}

TEST(InputTileRules, BorderTable) {
    struct Case {
        bool program, preview;
        QColor colour;
        double width;
    };
    // Program outranks Preview when an input is on both. An input on neither bus keeps a thin
    // border of width 1.
    const Case cases[] = {
        {true, true, ConsolePalette::programRed(), 3},
        {true, false, ConsolePalette::programRed(), 3},
        {false, true, ConsolePalette::previewGreen(), 3},
        {false, false, ConsolePalette::panelBorder(), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tileBorderFor(c.program, c.preview), (TileBorder{c.colour, c.width})) << c.program << c.preview;
    // The picture is 140 by 79 at scale 1 and both sides are multiplied by the scale, so 1.6 gives
    // 224 by 126.4. The rule keeps the fraction; the widget test further down expects whole
    // pixels.
    EXPECT_EQ(tilePictureSize(1.0), QSizeF(140, 79));
    EXPECT_NEAR(tilePictureSize(1.6).width(), 224, 1e-9);
    EXPECT_NEAR(tilePictureSize(1.6).height(), 126.4, 1e-9);
    EXPECT_NEAR(tilePictureSize(0.7).width(), 98, 1e-9);
    EXPECT_NEAR(tilePictureSize(0.7).height(), 55.3, 1e-9);
}

TEST_F(StripFixture, FaceTableFollowsTheSourceClassAndState) {
    auto noThumb = makeMedia(scheduler, "clip");
    // A clip that is paused and has no thumbnail has nothing to show. Playing it, even silently,
    // switches to the player's picture.
    EXPECT_EQ(tileFaceFor(*noThumb.input), TileFace::empty);
    noThumb.input->playSilently();
    EXPECT_EQ(tileFaceFor(*noThumb.input), TileFace::playerPreview);

    StillImageInput still("Logo", QImage(4, 4, QImage::Format_RGB32));
    EXPECT_EQ(tileFaceFor(still), TileFace::still);
    MissingSourceInput missing("Gone", "captureDevice", {});
    EXPECT_EQ(tileFaceFor(missing), TileFace::missing);
    // The face follows the class of the source, not its kind: this fake claims to be a capture
    // device and still gets the symbol.
    FakeInput other("Other", InputKind::captureDevice);
    EXPECT_EQ(tileFaceFor(other), TileFace::kindSymbol) << "not one of the known classes";

    auto backend = std::make_unique<NullAudioBackend>();
    // The devices must be set before the backend moves into the engine, after which the test no
    // longer holds it.
    backend->setDevices({{"out-1", "Speakers", "out-1"}}, {{"mic", "Mic", "mic"}}, "out-1", "mic");
    AudioEngine engine(std::move(backend));
    AudioDeviceInput mic({"mic", "Mic", "mic"}, engine, scheduler);
    EXPECT_EQ(tileFaceFor(mic), TileFace::audioDevice);

    // The dot goes by kind, unlike the face. Network, camera and audio device inputs have one;
    // files, stills and missing sources do not.
    for (InputKind k : {InputKind::ndi, InputKind::omt, InputKind::captureDevice, InputKind::audioDevice})
        EXPECT_TRUE(tileHasISODot(k));
    for (InputKind k : {InputKind::mediaFile, InputKind::stillImage, InputKind::missing})
        EXPECT_FALSE(tileHasISODot(k));
}

// ---- tiles -------------------------------------------------------------------------

TEST_F(StripFixture, PreviewPlayIsSilentAndProgramPlayIsHeard) {
    auto media = makeMedia(scheduler, "clip");
    add(media.input);
    auto strip = makeStrip();
    InputTileView* tile = strip->tile(media.input->id());
    ASSERT_TRUE(tile);
    // isVisibleTo() asks whether the button would be visible if its tile were, so these checks
    // work although the strip was never shown. isVisible() would be false throughout.
    EXPECT_FALSE(tile->playPauseButton()->isVisibleTo(tile)) << "paused, pointer outside";
    tile->setHovering(true);
    EXPECT_TRUE(tile->playPauseButton()->isVisibleTo(tile));
    EXPECT_EQ(tile->playPauseButton()->toolTip(), "Preview-play clip");

    // The volume starts at 0.8 so that the 0 found after the click shows that the click silenced
    // the player.
    media.player->vol = 0.8f;
    tile->playPauseButton()->click();
    EXPECT_TRUE(media.player->playing);
    EXPECT_EQ(media.player->vol, 0.0f) << "not on Program: silent";
    EXPECT_TRUE(media.input->isPlaying());
    EXPECT_EQ(tile->face(), TileFace::playerPreview);
    EXPECT_EQ(tile->playPauseButton()->toolTip(), "Pause clip");
    tile->setHovering(false);
    EXPECT_TRUE(tile->playPauseButton()->isVisibleTo(tile)) << "a playing file keeps its pause button";

    tile->playPauseButton()->click();
    EXPECT_FALSE(media.player->playing);
    EXPECT_FALSE(media.input->isPlaying());
    EXPECT_EQ(tile->face(), TileFace::empty);

    // On Program the file plays with its audio, at its fader gain; muted it stays at 0.
    mixer->setProgramInputID(media.input->id());
    toggleTilePlayback(*media.input, true);
    // The second argument says the input is on Program. The calls alternate: the first plays at
    // the fader gain, the second pauses, and the third, after muting, plays again at volume 0.
    EXPECT_EQ(media.player->vol, media.input->faderGain());
    toggleTilePlayback(*media.input, true);
    media.input->setMuted(true);
    toggleTilePlayback(*media.input, true);
    EXPECT_EQ(media.player->vol, 0.0f);

    // The loop button is shown while looping, in green, and flips the flag.
    tile->setHovering(true);
    // The button stays once the pointer has left because looping is a state the operator has to
    // see, just as a playing file keeps its pause button.
    tile->loopButton()->click();
    EXPECT_TRUE(media.input->isLooping());
    tile->setHovering(false);
    EXPECT_TRUE(tile->loopButton()->isVisibleTo(tile));
    EXPECT_EQ(tile->loopButton()->toolTip(), "Looping — click to stop looping clip");
}

TEST_F(StripFixture, ChipsAreExclusiveAcrossTilesAndFollowTheModel) {
    addPlainInputs(2);
    auto strip = makeStrip();
    InputTileView* a = strip->tile(id("A"));
    InputTileView* b = strip->tile(id("B"));
    // A chip's index fixes its job: 0 mutes, 1 and 2 send to those outputs, 4 and 5 send to DSK 1
    // and 2. The other tests use the same numbers.
    EXPECT_EQ(a->chip(2)->toolTip(), "Send A directly to Output 2");
    EXPECT_EQ(a->chip(0)->toolTip(), "Mute A's audio");
    EXPECT_EQ(a->chip(4)->toolTip(), "Send A to DSK 1");
    EXPECT_EQ(a->chip(5)->label(), "D2");

    a->chip(2)->click();
    EXPECT_EQ(mixer->outputRouting().at(2), id("A"));
    EXPECT_TRUE(a->chip(2)->isActive());
    // An output carries one input, so B's click takes output 2 from A, and A's chip has to go dark
    // without having been clicked. A second click on the active chip clears the route, and the map
    // then has no entry for output 2.
    b->chip(2)->click();
    EXPECT_EQ(mixer->outputRouting().at(2), id("B"));
    EXPECT_FALSE(a->chip(2)->isActive()) << "output 2 moved to B";
    EXPECT_TRUE(b->chip(2)->isActive());
    b->chip(2)->click();
    EXPECT_EQ(mixer->outputRouting().count(2), 0u);
    EXPECT_FALSE(b->chip(2)->isActive());

    a->chip(4)->click();
    EXPECT_TRUE(a->chip(4)->isActive());
    b->chip(4)->click();
    EXPECT_FALSE(a->chip(4)->isActive());
    EXPECT_TRUE(b->chip(4)->isActive());
    EXPECT_FALSE(b->chip(5)->isActive()) << "DSK 2 untouched";
    b->chip(4)->click();
    // The mixer's DSK list counts from 0, so DSK 1 is entry 0.
    EXPECT_EQ(mixer->dskInputIDs()[0], std::nullopt);

    a->chip(0)->click();
    EXPECT_TRUE(mixer->input(id("A"))->base()->isMuted());
    EXPECT_TRUE(a->chip(0)->isActive());
    EXPECT_FALSE(b->chip(0)->isActive());
    a->chip(0)->click();
    EXPECT_FALSE(mixer->input(id("A"))->base()->isMuted());

    // Every scale keeps the chip rows 140 wide.
    mixer->setThumbnailScale(1.6);
    strip->show();
    QApplication::processEvents();
    // The widths are read after showing because the layout sets them. Four chips with gaps of 3
    // give (140 - 9) / 4 = 32.75, and two give (140 - 3) / 2 = 68.5. Widgets have whole-pixel
    // widths, hence the tolerance of 1.
    EXPECT_NEAR(a->chip(0)->width(), 32.75, 1.0);
    EXPECT_NEAR(a->chip(4)->width(), 68.5, 1.0);
    strip->hide();
}

TEST_F(StripFixture, TileClickSelectsPreviewAndTheBorderShowsTheBuses) {
    addPlainInputs(2);
    auto strip = makeStrip();
    strip->show();
    QApplication::processEvents();
    InputTileView* a = strip->tile(id("A"));
    mixer->setProgramInputID(id("A"));
    // The point lies in the middle of the 140 by 79 picture, clear of buttons along its edges.
    QTest::mouseClick(a->pictureArea(), Qt::LeftButton, {}, QPoint(70, 40));
    EXPECT_EQ(mixer->previewInputID(), optId("A")) << "Program input also goes to Preview";
    EXPECT_EQ(mixer->programInputID(), optId("A"));
    EXPECT_EQ(a->border(), (TileBorder{ConsolePalette::programRed(), 3}));
    // With Program empty, A is on Preview alone and its border can turn green. Before this, red
    // covers it.
    mixer->setProgramInputID(std::nullopt);
    const QImage picture = settledShot(*a->pictureArea());
    // The border is 3 wide, so x = 1 lies in it, while x = 20 lies inside the picture, where a
    // source without a picture leaves the background.
    EXPECT_EQ(picture.pixelColor(1, 40).rgb(), ConsolePalette::previewGreen().rgb());
    EXPECT_EQ(picture.pixelColor(20, 40).rgb(), ConsolePalette::panelBackground().rgb());
    strip->hide();
}

TEST_F(StripFixture, AChangeOfTheMixerRefreshesOnlyTheTilesItChanges) {
    // A show of 1,024 inputs: a change costs the tiles it changes, not the show.
    addPlainInputs(1024);
    auto strip = makeStrip();
    const auto tiles = strip->tiles();
    ASSERT_EQ(tiles.size(), 1024u);
    // Names run on from 'A' by character code, past 'Z': index 30 is '_'. This has to match the
    // names addPlainInputs() gives.
    auto name = [](int i) { return QString(QChar('A' + i)); };
    mixer->setProgramInputID(id(name(0)));
    mixer->setPreviewInputID(id(name(1)));
    mixer->setOutputRoutingMap({{1, id(name(2))}});

    struct Row {
        const char* change;
        std::function<void()> make;
        std::set<int> tiles;  // the inputs whose tiles must be refreshed, and no other
    };
    // The rows build on each other, so their order matters. The cut leaves input 1 on Program and
    // 0 on Preview. takeInput() counts from 1, so 501 is index 500: it goes to Program, 1 moves to
    // Preview and 0 loses its bus, which makes three tiles. The new Preview at index 699 then
    // replaces 1.
    const Row rows[] = {
        {"a cut (Program and Preview swap)", [&] { mixer->cut(); }, {0, 1}},
        {"a take of another input", [&] { mixer->takeInput(501); }, {0, 1, 500}},
        {"a new Preview", [&] { mixer->selectPreview(700); }, {1, 699}},
        {"an output moved to another input", [&] { mixer->toggleOutputRouting(1, id(name(3))); }, {2, 3}},
        {"a DSK bus given an input", [&] { mixer->toggleDSK(2, id(name(9))); }, {9}},
        {"an aspect mode of one input",
         [&] { mixer->setThumbnailAspectModes({{id(name(20)), ThumbnailAspectMode::stretch}}); }, {20}},
        {"one input muted", [&] { mixer->setInputMuted(true, id(name(30))); }, {30}},
    };
    for (const Row& row : rows) {
        std::vector<int> before;
        // The counts are taken anew for each row, so refreshes from earlier rows, or from building
        // the strip, are not charged to this one.
        for (auto* t : tiles) before.push_back(t->refreshCount());
        row.make();
        std::set<int> refreshed;
        int refreshes = 0;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const int n = tiles[i]->refreshCount() - before[i];
            if (n > 0) refreshed.insert(int(i));
            refreshes += n;
        }
        EXPECT_EQ(refreshed, row.tiles) << row.change;
        // One change may refresh a tile twice, for instance when two properties are announced
        // separately. The limit grows with the number of tiles changed, not with the 1,024 in the
        // show.
        EXPECT_LE(refreshes, 2 * int(row.tiles.size())) << row.change;
    }
    // What the tiles show is right all the same.
    EXPECT_EQ(tiles[500]->border(), (TileBorder{ConsolePalette::programRed(), 3}));
    // The state after the last row: 500 is on Program, 699 on Preview, and 0 has left both. A
    // strip that skipped too many refreshes would show old borders here.
    EXPECT_EQ(tiles[699]->border(), (TileBorder{ConsolePalette::previewGreen(), 3}));
    EXPECT_EQ(tiles[0]->border(), (TileBorder{ConsolePalette::panelBorder(), 1}));
    EXPECT_TRUE(tiles[3]->chip(1)->isActive());
    EXPECT_FALSE(tiles[2]->chip(1)->isActive());
    EXPECT_TRUE(tiles[9]->chip(5)->isActive());
    EXPECT_EQ(tiles[20]->aspectMode(), ThumbnailAspectMode::stretch);
    EXPECT_TRUE(tiles[30]->chip(0)->isActive());

    // The tile scale is the one change every tile shows.
    std::vector<int> before;
    for (auto* t : tiles) before.push_back(t->refreshCount());
    mixer->setThumbnailScale(1.2);
    // Exactly one refresh per tile is demanded, stricter than the limit of two above.
    for (std::size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(tiles[i]->refreshCount(), before[i] + 1) << i;
}

TEST_F(StripFixture, ScaleChangesRowAndPicturesButNotAddTiles) {
    addPlainInputs(1);
    auto strip = makeStrip();
    mixer->setThumbnailScale(1.6);
    // The row's height is 170 times the scale: 272 at 1.6 and 119 at 0.7. The pictures lose their
    // fractions, so 126.4 becomes 126 and 55.3 becomes 55.
    EXPECT_EQ(strip->tileRow()->minimumHeight(), 272);
    EXPECT_EQ(strip->tile(id("A"))->pictureArea()->size(), QSize(224, 126));
    mixer->setThumbnailScale(0.7);
    EXPECT_EQ(strip->tileRow()->minimumHeight(), 119);
    EXPECT_EQ(strip->tile(id("A"))->pictureArea()->size(), QSize(98, 55));
    // Add tiles stay at 140 by 90, checked here at the smallest scale, after the largest has been
    // set as well.
    for (int i = 0; i < addTileCount; ++i) EXPECT_EQ(strip->addTile(i)->size(), QSize(140, 90));

    // The handle writes the scale: a press at the top of the track gives 1.6.
    QTest::mousePress(strip->sizeHandle()->track(), Qt::LeftButton, {}, QPoint(10, 0));
    // The scale is checked before the release: the press alone must write it, without any
    // movement.
    EXPECT_EQ(mixer->thumbnailScale(), 1.6);
    QTest::mouseRelease(strip->sizeHandle()->track(), Qt::LeftButton, {}, QPoint(10, 0));
}

TEST_F(StripFixture, AnEndedOrAbortedDragLeavesNoTileDimmed) {
    addPlainInputs(4);
    auto strip = makeStrip();
    strip->beginDrag(id("A"));
    EXPECT_TRUE(strip->tile(id("A"))->isDimmed());
    InputTileView* aTile = strip->tile(id("A"));
    strip->dragEnteredTile(id("C"));
    // The order changes as soon as the drag enters a tile, not at the drop. The mixer and the
    // strip are compared separately because the strip has to follow the mixer's new order.
    EXPECT_EQ(order(), "BCAD");
    EXPECT_EQ(tileOrder(*strip), "BCAD");
    // The same widget must survive. A new tile for A would have lost the dimming that marks the
    // dragged input.
    EXPECT_EQ(strip->tile(id("A")), aTile) << "a reorder keeps the tiles";
    EXPECT_TRUE(aTile->isDimmed());
    // Released somewhere that is not a tile, or cancelled with Escape.
    strip->endDrag();
    // The new order stays when the drag ends; what has to go is the remembered input and its
    // dimming.
    EXPECT_EQ(strip->draggedInput(), std::nullopt);
    for (auto* t : strip->tiles()) EXPECT_FALSE(t->isDimmed()) << t->nameText().toStdString();

    // A drop on a tile ends it the same way; text from elsewhere changes nothing.
    strip->beginDrag(id("D"));
    strip->dragEnteredTile(id("B"));
    // The row was BCAD, so B is at index 0 and D lands there: DBCA.
    EXPECT_EQ(order(), "DBCA");
    strip->dropOnTile();
    for (auto* t : strip->tiles()) EXPECT_FALSE(t->isDimmed());
    // The drop has cleared the dragged input, so entering another tile has nothing to move.
    strip->dragEnteredTile(id("A"));
    EXPECT_EQ(order(), "DBCA") << "no drag of ours under way";
}

// A live source runs while the show holds its input, whatever its tiles do: made,
// hidden, minimised, reordered, destroyed with their strip, or replaced by new tiles
// when the input leaves and joins the show again in one turn (a show recalled over
// itself), whose old tile goes only after the new one is made.
TEST_F(StripFixture, LiveSourcesRunWhileTheShowHoldsThemWhateverTheirTilesDo) {
    auto backend = std::make_unique<NullAudioBackend>();
    backend->setDevices({{"out-1", "Speakers", "out-1"}}, {{"mic", "Mic", "mic"}}, "out-1", "mic");
    AudioEngine engine(std::move(backend));
    auto micSource = std::make_shared<AudioDeviceInput>(AudioDeviceInfo{"mic", "Mic", "mic"}, engine, scheduler);
    auto mic = add(micSource);
    addPlain("B");
    EXPECT_TRUE(mic->isCapturing()) << "started as it joined the show, before any tile";
    {
        auto strip = makeStrip();
        // Work queued while the strip was built runs here, so a start or stop that a new tile had
        // scheduled would show in the next check.
        scheduler.runPending();
        EXPECT_TRUE(mic->isCapturing());
        strip->show();
        strip->hide();
        strip->showMinimized();
        QApplication::processEvents();
        EXPECT_TRUE(mic->isCapturing()) << "hiding or minimising does not stop it";
        strip->hide();
        // A reorder keeps the tile, so the source is not restarted.
        mixer->setInputs({mixer->inputs()[1], mixer->inputs()[0]});
        // The same two inputs went back in swapped order. Treating the new list as a removal
        // followed by an addition would stop the microphone and start it again.
        EXPECT_TRUE(mic->isCapturing());
        EXPECT_NE(strip->tile(mic->id())->findChild<MiniVUMeter*>(), nullptr) << "the audio face has a meter";

        // Out of the show and back in one turn: a new tile, the old one let go later.
        const QUuid id = mic->id();
        // The source is wrapped anew but keeps its id, so for a while an old and a new tile stand
        // for the same source. If a tile stopped its source when destroyed, the old one would
        // silence the new.
        mixer->removeInput(id);
        mixer->addInput(std::make_shared<AnyInputSource>(micSource));
        scheduler.runPending();
        // Deferred deletions have to be sent by hand, since the test runs no event loop that would
        // deliver them. Without this line the old tile would still exist and the check below would
        // prove nothing.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        ASSERT_TRUE(strip->tile(id));
        EXPECT_TRUE(micSource->isCapturing()) << "the old tile's going does not stop it";
    }
    // The strip has left its scope. Deletions it left waiting are carried out before the source is
    // looked at again.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(micSource->isCapturing()) << "nor does the strip's";
    {
        auto rebuilt = makeStrip();
        scheduler.runPending();
    }
    EXPECT_TRUE(micSource->isCapturing()) << "nor a strip made and let go again";
    mixer->removeInput(micSource->id());
    // The counterpart to the checks above: the source does stop, and it is the mixer that stops
    // it.
    EXPECT_FALSE(micSource->isCapturing()) << "leaving the show stops it";
}

TEST_F(StripFixture, ISODotTogglesTheArmedSetAndReplacementKeepsArming) {
    auto a = addPlain("A");  // a camera kind: it has a dot
    auto still = add(std::make_shared<StillImageInput>("S", QImage(2, 2, QImage::Format_RGB32)));
    auto strip = makeStrip();
    // A still has no dot at all, not a disabled one, so isoDot() may be null and has to be tested
    // before use.
    EXPECT_EQ(strip->tile(still->id())->isoDot(), nullptr);
    ISORecordToggle* dot = strip->tile(a->id())->isoDot();
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->toolTip(), ISORecordToggle::helpText(false));
    dot->click();
    EXPECT_TRUE(arming.isArmed(a->id()));
    EXPECT_EQ(dot->toolTip(), "Armed for ISO recording — click to disarm");
    dot->click();
    EXPECT_TRUE(arming.armed.empty());
    EXPECT_EQ(dot->toolTip(), "Arm this input for ISO recording (its own separate file when Record starts)");

    // The input is armed again before it is replaced. The replacement has a new id, so
    // keepISOArming() has to take the old id out of the set and put the new one in; otherwise the
    // set would name an input that is gone.
    dot->click();
    const auto replacement = std::make_shared<FakeInput>("A2");
    const OptionalId newID = mixer->replaceInput(a->id(), replacement);
    keepISOArming(arming, a->id(), newID);
    EXPECT_EQ(arming.armed, std::set<QUuid>{replacement->id()});
    keepISOArming(arming, replacement->id(), std::nullopt);
    EXPECT_EQ(arming.armed, std::set<QUuid>{replacement->id()}) << "no new input: nothing moves";
    ASSERT_TRUE(strip->tile(replacement->id()));
    // The replacement's tile must show the arming it inherited, although nobody clicked its dot.
    EXPECT_TRUE(strip->tile(replacement->id())->isoDot()->isArmed());
    EXPECT_EQ(strip->tile(a->id()), nullptr);
}

TEST_F(StripFixture, RemoveButtonRemovesAtOnce) {
    addPlainInputs(2);
    auto strip = makeStrip();
    InputTileView* a = strip->tile(id("A"));
    a->setHovering(true);
    EXPECT_EQ(a->removeButton()->toolTip(), "Remove A");
    // The click removes the tile that holds the clicked button. The strip forgets the tile at
    // once, while the pending deletions are carried out below; a is not used after the click
    // because it may be gone by then.
    a->removeButton()->click();
    EXPECT_EQ(order(), "B");
    EXPECT_EQ(strip->tile(id("A")), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tileOrder(*strip), "B");
}

// ---- add tiles ---------------------------------------------------------------------

TEST(AddTileRules, Labels) {
    // The order matters beyond the labels: the tests below click these tiles by index, with 1 for
    // video and 2 for images.
    const char* labels[] = {"Add camera / NDI", "Add video", "Add image", "Color Card", "Add audio"};
    for (int i = 0; i < addTileCount; ++i) EXPECT_STREQ(addTileInfoAt(i).label, labels[i]);
}

TEST_F(StripFixture, AddTilesAddFilesAndCardsOrSayWhyNot) {
    QTemporaryDir dir;
    // The extra dot checks how the input's name is made: only the last suffix is cut, so
    // "Logo.final.png" becomes "Logo.final".
    const QString good = dir.filePath("Logo.final.png");
    QImage picture(32, 18, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(good));
    const QString broken = dir.filePath("broken.png");
    {
        // The inner scope closes the file before the strip reads it, so the text has reached the
        // disk by then.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    auto strip = makeStrip();

    nextFile = broken;
    strip->addTile(2)->click();
    EXPECT_TRUE(mixer->inputs().empty()) << "an unreadable image adds nothing";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("broken.png")) << messages[0].toStdString();

    nextFile = good;
    // Adding the same picture twice is allowed. The two inputs share a name, so their ids have to
    // differ to keep tiles and routes apart.
    strip->addTile(2)->click();
    strip->addTile(2)->click();
    ASSERT_EQ(mixer->inputs().size(), 2u);
    EXPECT_EQ(order(), "Logo.finalLogo.final");
    EXPECT_NE(mixer->inputs()[0]->id(), mixer->inputs()[1]->id());
    EXPECT_EQ(mixer->inputs()[0]->base()->kind(), InputKind::stillImage);

    // An empty path means the user cancelled. That is no error, so nothing is added.
    nextFile = "";
    strip->addTile(1)->click();
    EXPECT_EQ(mixer->inputs().size(), 2u) << "a cancelled panel adds nothing";
    nextFile = dir.filePath("Show Open.mov");
    strip->addTile(1)->click();
    ASSERT_EQ(mixer->inputs().size(), 3u);
    EXPECT_EQ(mixer->inputs()[2]->base()->name(), "Show Open");
    EXPECT_EQ(mixer->inputs()[2]->base()->kind(), InputKind::mediaFile);
    // Five panels were opened for three inputs: the broken image and the cancelled video count
    // here too.
    EXPECT_EQ(chosenKinds, (std::vector<StripFileKind>{StripFileKind::image, StripFileKind::image,
                                                       StripFileKind::image, StripFileKind::video,
                                                       StripFileKind::video}));

    strip->addTile(0)->click();
    strip->addTile(4)->click();
    // No value means a new input, where an id would name the input to replace.
    EXPECT_EQ(sheets, (std::vector<std::optional<QUuid>>{std::nullopt, std::nullopt})) << "both open the add sheet";

    // Colour cards: the popover remembers the last colour.
    ColorCardPicker* picker = strip->showColorCardPicker();
    EXPECT_EQ(picker->selectedColor(), QColor(Qt::black));
    picker->setSelectedColor(QColor(200, 10, 10));
    picker->addButton()->click();
    ASSERT_EQ(mixer->inputs().size(), 4u);
    // as() gives null for another class, hence the ASSERT before the card is used. The colour is
    // read at one inner pixel, and the size is that of a full HD frame.
    auto* card = mixer->inputs()[3]->as<StillImageInput>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name(), "Color Card");
    EXPECT_EQ(card->image().size(), QSize(1920, 1080));
    EXPECT_EQ(card->image().pixelColor(5, 5).rgb(), QColor(200, 10, 10).rgb());
    EXPECT_EQ(strip->selectedCardColor(), QColor(200, 10, 10));
    // The picker is fetched again because the first popover was finished by adding its card. The
    // strip, not the popover, keeps the colour from one opening to the next.
    picker = strip->showColorCardPicker();
    EXPECT_EQ(picker->selectedColor(), QColor(200, 10, 10));
    picker->close();
    EXPECT_EQ(mixer->inputs().size(), 4u) << "closing the popover adds nothing";

    // A picture chosen in the video tile's panel is added as the still it is.
    nextFile = good;
    // The file decides what is added, not the tile that was clicked: a picture chosen as video
    // becomes a still.
    strip->addTile(1)->click();
    ASSERT_EQ(mixer->inputs().size(), 5u);
    EXPECT_EQ(mixer->inputs()[4]->base()->kind(), InputKind::stillImage);
}

// "Add video" on the real player: a file that holds no picture or sound is refused with
// a message and adds nothing, as an unreadable picture is; a clip is added once its
// player has found its pictures.
TEST_F(StripFixture, AddVideoRefusesAFileThatIsNotMedia) {
    const MediaFixtures& fx = MediaFixtures::get();
    if (!fx.ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    // Emptying the callback makes the strip use its real opener. It has to happen before
    // makeStrip(), which hands the environment over.
    env.openMediaFile = {};
    QTemporaryDir dir;
    // The QFile closes when the lambda returns, so the bytes are on disk before the player opens
    // the path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString notMedia = QStringLiteral("It holds no picture or sound that can be played.");
    struct Case {
        const char* what;
        QString path;
        QString message;
    };
    const std::vector<Case> cases = {
        {"a text file", write("Running order.txt", "1. Opening\n2. Interview\n"),
         "Couldn't add the video: “Running order.txt” was not added. " + notMedia},
        {"text under a video's name", write("Opener.mov", "not a movie at all\n"),
         "Couldn't add the video: “Opener.mov” was not added. " + notMedia},
        {"an empty file", write("empty.mp4", ""), "Couldn't add the video: “empty.mp4” was not added. " + notMedia},
        {"a folder", dir.path(),
         "Couldn't add the video: “" + QFileInfo(dir.path()).fileName() + "” was not added. It is not a regular file."},
    };
    auto strip = makeStrip();
    // The real player answers later, through Qt's events and tasks on the fixture's scheduler, so
    // both are pumped in turn. It gives up after 20 seconds. The condition is asked once more at
    // the end, so a result that arrives in the last round still counts.
    const auto settle = [&](const std::function<bool()>& done) {
        QDeadlineTimer deadline(20000);
        while (!done() && !deadline.hasExpired()) {
            QTest::qWait(5);
            scheduler.runPending();
        }
        return done();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the list makes the wait below depend on this case's own message. The comparison
        // with a list of one also catches a file that is reported twice.
        messages.clear();
        nextFile = c.path;
        strip->addTile(1)->click();
        ASSERT_TRUE(settle([&] { return !messages.isEmpty(); }));
        EXPECT_EQ(messages, QStringList{c.message});
        EXPECT_TRUE(mixer->inputs().empty()) << "nothing added, not even a missing tile";
    }

    messages.clear();
    nextFile = fx.counterH264;
    strip->addTile(1)->click();
    // Here the wait is for the input itself, because a file is added only after the player has
    // looked into it.
    ASSERT_TRUE(settle([&] { return !mixer->inputs().empty(); }));
    EXPECT_EQ(mixer->inputs()[0]->base()->kind(), InputKind::mediaFile);
    EXPECT_TRUE(messages.isEmpty());
}

// The colour well's dialog does not close the popover: the colour chosen there is
// added with one more click. A click elsewhere dismisses the popover.
TEST_F(StripFixture, ColourCardPopoverStaysOpenWhileItsColourDialogRuns) {
    auto strip = makeStrip();
    strip->show();
    // A QPointer, because the popover may be deleted when it is dismissed. The pointer then turns
    // null instead of dangling, which the later checks rely on.
    QPointer<ColorCardPicker> picker = strip->showColorCardPicker();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));

    bool sawDialog = false;
    bool pickerShownWithDialog = false;
    int ticks = 0;
    // The click on the well does not return until the modal dialog closes, so the answer has to
    // come from a timer started before it. The timer fires inside the dialog's own event loop.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // 500 ticks of 10 ms limit the search to about five seconds.
            if (++ticks > 500) answerer.stop();  // never shown: the test fails below
            return;
        }
        answerer.stop();
        sawDialog = true;
        // The state is stored here and checked after the click returns, when the dialog is gone
        // and could no longer be observed.
        pickerShownWithDialog = picker && picker->isVisible() && picker->isChoosingColor();
        dialog->setCurrentColor(QColor(10, 200, 30));
        dialog->accept();
    });
    answerer.start();
    QTest::mouseClick(picker->colorWell(), Qt::LeftButton);
    ASSERT_TRUE(sawDialog) << "the well opens the colour dialog";
    EXPECT_TRUE(pickerShownWithDialog) << "the popover stays open beside its dialog";
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible()) << "and after it";
    EXPECT_EQ(picker->selectedColor(), QColor(10, 200, 30));

    QTest::mouseClick(picker->addButton(), Qt::LeftButton);
    ASSERT_EQ(mixer->inputs().size(), 1u);
    EXPECT_EQ(mixer->inputs()[0]->as<StillImageInput>()->image().pixelColor(5, 5).rgb(), QColor(10, 200, 30).rgb());

    picker = strip->showColorCardPicker();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    QTest::mousePress(strip.get(), Qt::LeftButton, {}, QPoint(5, 5));
    // Both endings are accepted: the popover may be deleted or just hidden.
    EXPECT_TRUE(!picker || !picker->isVisible()) << "a click elsewhere dismisses the popover";
    QTest::mouseRelease(strip.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(mixer->inputs().size(), 1u) << "and adds nothing";
}

TEST_F(StripFixture, PlainTextDraggedOntoATileReordersOnlyDuringOurDrag) {
    addPlainInputs(3);
    auto strip = makeStrip();
    strip->show();
    QApplication::processEvents();
    // Sends the event straight to the tile, without a real drag. sendEvent() returns when it has
    // been handled, so the event and its data can live on the stack.
    auto enter = [&](const QString& name) {
        QMimeData mime;
        mime.setText("some text from another program");
        InputTileView* t = strip->tile(id(name));
        QDragEnterEvent e(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t, &e);
        return e.isAccepted();
    };
    EXPECT_TRUE(enter("B")) << "plain text is accepted";
    EXPECT_EQ(order(), "ABC") << "and changes nothing";
    strip->beginDrag(id("C"));
    // The text is still the foreign one. What makes this a reorder is the input remembered by
    // beginDrag(), not the dragged data: C takes A's index 0, which gives CAB.
    EXPECT_TRUE(enter("A"));
    EXPECT_EQ(order(), "CAB");
    QMimeData mime;
    mime.setText(uuidText(id("C")));
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The drop must end the drag through the tile's own event handler; the tests above call
    // dropOnTile() directly.
    QApplication::sendEvent(strip->tile(id("A")), &drop);
    EXPECT_EQ(strip->draggedInput(), std::nullopt);
    EXPECT_FALSE(strip->tile(id("C"))->isDimmed());
    strip->hide();
}

TEST_F(StripFixture, TileFacesUseTheAspectModesGravity) {
    auto still = add(std::make_shared<StillImageInput>("S", QImage(16, 9, QImage::Format_RGB32)));
    auto strip = makeStrip();
    InputTileView* t = strip->tile(still->id());
    EXPECT_EQ(t->aspectMode(), ThumbnailAspectMode::crop) << "no entry counts as crop";
    EXPECT_EQ(t->frameView()->gravity(), VideoGravity::resizeAspectFill);
    // The face shows the frame the source already holds, so the tile makes no second copy of the
    // picture.
    EXPECT_EQ(t->frameView()->frame(), still->cachedFrame());
    // Five modes share three gravities: original and sixteenByNine both fit the whole picture,
    // while fill crops as the default does. The loop passes a map with a single entry each time,
    // replacing the mode set before.
    const std::pair<ThumbnailAspectMode, VideoGravity> cases[] = {
        {ThumbnailAspectMode::original, VideoGravity::resizeAspect},
        {ThumbnailAspectMode::sixteenByNine, VideoGravity::resizeAspect},
        {ThumbnailAspectMode::fill, VideoGravity::resizeAspectFill},
        {ThumbnailAspectMode::stretch, VideoGravity::resize},
    };
    for (const auto& [mode, gravity] : cases) {
        mixer->setThumbnailAspectModes({{still->id(), mode}});
        EXPECT_EQ(t->frameView()->gravity(), gravity);
    }
}

TEST_F(StripFixture, ScrollSliderDrivesTheScrollPosition) {
    addPlainInputs(12);
    auto strip = makeStrip();
    // At scale 1 twelve pictures alone take 12 * 140 = 1680 pixels, far more than 600, so there is
    // something to scroll.
    strip->resize(600, 220);
    strip->show();
    QApplication::processEvents();
    // The slider counts in thousandths, so 1000 is the value 1.0.
    strip->scrollSlider()->setValue(1000);
    EXPECT_EQ(strip->scrollSliderValue(), 1.0);
    // The target of the scroll is read, not the current position, so the check does not depend on
    // how far a movement has got.
    const int end = strip->scrollOffsetTarget();
    EXPECT_GT(end, 0) << "the far end lies out of view";
    strip->scrollSlider()->setValue(0);
    EXPECT_EQ(strip->scrollOffsetTarget(), strip->tile(id("A"))->x()) << "A's leading edge at the view's";
    strip->hide();
}
