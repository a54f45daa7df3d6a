/*
 * Renders the picture of one output at a time from a mixer filled with flat colours and compares
 * it, row by row, with strings in which a letter stands for a colour and '.' for a clear pixel.
 * The mixer has to be set up first, because the size and the picture are both worked out from its
 * canvas, inputs and bus selections. A bus without a picture gives nullopt, which is a different
 * result from rows of dots. Tests that change the inputs from case to case make a new mixer for
 * each one.
 */
#include "MixerRenderFixture.h"

#include "mixer/CountdownTimer.h"
#include "render/BusImages.h"
#include "sources/MissingSourceInput.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using Bus = OutputBusSelection;
using Rows = std::vector<std::string>;
using R = Dual4KOutputResolution;

// A countdown whose picture is transparent on the left half and white on the right.
class FakeCountdownTimer final : public CountdownTimer {
public:
    CountdownTimerDisplayMode displayMode() const override { return mode; }
    FramePtr overlayImage(int width, int height) override {
        // Noted before the canDraw check, so a refused drawing counts as a request too; the
        // countdown test relies on this.
        requested.push_back({width, height});
        if (!canDraw) return nullptr;
        std::vector<std::vector<Px>> rows(static_cast<std::size_t>(height));
        // At width 16, columns 0 to 7 are clear and 8 to 15 white, which reads as
        // "........WWWWWWWW". The clear half tells whether anything lies under the countdown.
        for (auto& row : rows)
            for (int x = 0; x < width; ++x) row.push_back(x < width / 2 ? clear : white);
        return makeFrame(rows);
    }
    CountdownTimerDisplayMode mode = CountdownTimerDisplayMode::fullScreen;
    bool canDraw = true;
    std::vector<RenderSize> requested;
};

// The pictures are rendered at a 120th of the output sizes (16 x 9 for 1920 x 1080).
RenderSize small(RenderSize size) { return {size.width / 120, size.height / 120}; }

class BusImagesTest : public MixerRenderFixture {
protected:
    // Each layer gets its own colour, so a wrong bus shows up as a wrong letter.
    void addShow() {
        program = addSolid(programColor);
        preview = addSolid(previewColor);
        dsk1 = addSolid(dsk1Color);
        dsk2 = addSolid(dsk2Color);
        mixer->setProgramInputID(program->id());
        mixer->setPreviewInputID(preview->id());
        mixer->setDskInputIDs({dsk1->id(), dsk2->id()});
    }
    // Output n's picture at `size` as rows of letters; none when the bus shows nothing.
    std::optional<Rows> bus(qint64 output, RenderSize size) {
        const std::optional<Image> picture = renderBusForOutput(output, *mixer, size);
        if (!picture) return std::nullopt;
        return rowsText(*renderDirty(*picture, size.width, size.height));
    }

    std::shared_ptr<FakeFrameInput> program, preview, dsk1, dsk2;
};

} // namespace

TEST_F(BusImagesTest, FrameSizeOfEachOutputFromItsBusAndTheCanvas) {
    // An output with no entry in buses takes a default: on the 2 x 4K canvas output 1 gets the
    // left half, output 2 the right half and outputs 3 and 5 the whole. The whole is 7680 x 2160
    // at full2x4K but 3840 x 1080 at standard4K, while a half is 3840 x 2160 at both. A DSK bus
    // stays at 1920 x 1080 on the larger canvases too.
    const struct {
        CanvasMode canvas;
        R resolution;
        std::map<qint64, Bus> buses;
        qint64 output;
        RenderSize expected;
    } cases[] = {
        {CanvasMode::hd, R::standard4K, {}, 1, {1920, 1080}},
        {CanvasMode::uhd, R::standard4K, {{3, Bus::preview}}, 3, {3840, 2160}},
        {CanvasMode::uhd, R::standard4K, {{1, Bus::dsk1}}, 1, {1920, 1080}},
        {CanvasMode::dual4k, R::full2x4K, {{2, Bus::dsk2}}, 2, {1920, 1080}},
        {CanvasMode::dual4k, R::standard4K, {}, 1, {3840, 2160}},
        {CanvasMode::dual4k, R::full2x4K, {}, 2, {3840, 2160}},
        {CanvasMode::dual4k, R::standard4K, {}, 3, {3840, 1080}},
        {CanvasMode::dual4k, R::full2x4K, {}, 5, {7680, 2160}},
        {CanvasMode::dual4k, R::standard4K, {{4, Bus::wideRight}}, 4, {3840, 2160}},
        {CanvasMode::dual4k, R::full2x4K, {{1, Bus::program}}, 1, {7680, 2160}},
        {CanvasMode::dual4k, R::standard4K, {{2, Bus::syncTest}}, 2, {3840, 1080}},
        {CanvasMode::hd, R::full2x4K, {{1, Bus::wideLeft}}, 1, {1920, 1080}},
    };
    for (const auto& c : cases) {
        mixer->setCanvasMode(c.canvas);
        mixer->setDual4KOutputResolution(c.resolution);
        mixer->setOutputBusSelections(c.buses);
        EXPECT_EQ(outputRenderSize(c.output, *mixer), c.expected)
            << toRaw(c.canvas).toStdString() << " output " << c.output;
    }
}

TEST_F(BusImagesTest, EachBusShowsItsPictureOnEveryCanvas) {
    const std::string half(16, 'B');
    // On the 2 x 4K canvas black fills columns 0 to 15 and 48 to 63, and Program 16 to 47. The
    // left half, columns 0 to 31, is therefore 16 B and 16 P, and the right half its mirror image.
    // At standard4K the whole is drawn at half scale, so 64 columns become 32: 8 B, 16 P, 8 B.
    // Preview has no such borders and fills its 32 columns.
    const struct {
        CanvasMode canvas;
        R resolution;
        qint64 output;
        std::optional<Bus> bus;
        RenderSize size;
        std::string row;
    } cases[] = {
        {CanvasMode::hd, R::standard4K, 1, std::nullopt, {1920, 1080}, std::string(16, 'P')},
        {CanvasMode::hd, R::standard4K, 1, Bus::program, {1920, 1080}, std::string(16, 'P')},
        {CanvasMode::hd, R::standard4K, 2, Bus::preview, {1920, 1080}, std::string(16, 'V')},
        {CanvasMode::hd, R::standard4K, 3, Bus::dsk1, {1920, 1080}, std::string(16, '1')},
        {CanvasMode::hd, R::standard4K, 4, Bus::dsk2, {1920, 1080}, std::string(16, '2')},
        {CanvasMode::hd, R::standard4K, 5, Bus::syncTest, {1920, 1080}, std::string(16, 'B')},
        {CanvasMode::hd, R::standard4K, 1, Bus::wideLeft, {1920, 1080}, std::string(16, 'P')},
        {CanvasMode::uhd, R::standard4K, 1, std::nullopt, {3840, 2160}, std::string(32, 'P')},
        {CanvasMode::uhd, R::standard4K, 2, Bus::wideRight, {3840, 2160}, std::string(32, 'P')},
        {CanvasMode::uhd, R::standard4K, 3, Bus::preview, {3840, 2160}, std::string(32, 'V')},
        {CanvasMode::uhd, R::standard4K, 4, Bus::dsk2, {1920, 1080}, std::string(16, '2')},
        {CanvasMode::uhd, R::standard4K, 5, Bus::syncTest, {3840, 2160}, std::string(32, 'B')},
        // The 2 x 4K canvas is 64 x 18 here, its Program layer the middle 32 columns.
        {CanvasMode::dual4k, R::standard4K, 1, std::nullopt, {3840, 2160}, half + std::string(16, 'P')},
        {CanvasMode::dual4k, R::standard4K, 2, std::nullopt, {3840, 2160}, std::string(16, 'P') + half},
        {CanvasMode::dual4k, R::standard4K, 3, std::nullopt, {3840, 1080},
         std::string(8, 'B') + std::string(16, 'P') + std::string(8, 'B')},
        {CanvasMode::dual4k, R::full2x4K, 3, std::nullopt, {7680, 2160}, half + std::string(32, 'P') + half},
        {CanvasMode::dual4k, R::full2x4K, 4, Bus::wideLeft, {3840, 2160}, half + std::string(16, 'P')},
        {CanvasMode::dual4k, R::standard4K, 1, Bus::wideRight, {3840, 2160}, std::string(16, 'P') + half},
        {CanvasMode::dual4k, R::standard4K, 2, Bus::program, {3840, 1080},
         std::string(8, 'B') + std::string(16, 'P') + std::string(8, 'B')},
        {CanvasMode::dual4k, R::standard4K, 1, Bus::preview, {3840, 1080}, std::string(32, 'V')},
        {CanvasMode::dual4k, R::full2x4K, 2, Bus::dsk1, {1920, 1080}, std::string(16, '1')},
        {CanvasMode::dual4k, R::full2x4K, 5, Bus::syncTest, {7680, 2160}, std::string(64, 'B')},
    };
    addShow();
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.canvas).toStdString() + " output " + std::to_string(c.output) + " " +
                     (c.bus ? toRaw(*c.bus).toStdString() : "no bus"));
        mixer->setCanvasMode(c.canvas);
        mixer->setDual4KOutputResolution(c.resolution);
        // Without a bus the map is empty, which also clears the selection of the case before, so
        // the output falls back to its default.
        mixer->setOutputBusSelections(c.bus ? BusSelectionMap{{c.output, *c.bus}} : BusSelectionMap{});
        ASSERT_EQ(outputRenderSize(c.output, *mixer), c.size);
        const RenderSize size = small(c.size);
        EXPECT_EQ(bus(c.output, size), repeated(c.row, size.height));
    }
}

TEST_F(BusImagesTest, BusesWithoutAPictureGiveNoneAndFittedPicturesKeepTransparentBars) {
    const struct {
        const char* name;
        Bus bus;
        // A function, not an ID, because the table is built before the loop makes the mixer that
        // the input has to be added to.
        std::function<std::optional<QUuid>()> input;
        std::optional<std::string> row;
    } cases[] = {
        {"no Preview input", Bus::preview, [] { return std::nullopt; }, std::nullopt},
        {"a Preview input that is missing", Bus::preview, [this] {
             auto missing = std::make_shared<MissingSourceInput>("Camera 2", "ndi", SavedSourceIdentifiers{});
             mixer->addInput(std::make_shared<AnyInputSource>(missing));
             return missing->id();
         }, std::nullopt},
        {"a Preview input before its first frame", Bus::preview, [this] { return addPicture(nullptr)->id(); },
         std::nullopt},
        {"no DSK input", Bus::dsk1, [] { return std::nullopt; }, std::nullopt},
        {"a DSK input without pictures", Bus::dsk1, [this] {
             auto mic = std::make_shared<FakeAudioInput>();
             mixer->addInput(std::make_shared<AnyInputSource>(mic));
             return mic->id();
         }, std::nullopt},
        {"a 4:3 Preview fitted into 16:9", Bus::preview, [this] {
             // Fitted to 9 rows, a 4:3 picture is 9 * 4 / 3 = 12 columns wide, which leaves (16 -
             // 12) / 2 = 2 clear columns at each side. The DSK case below has the same shape but
             // is expected to cover all 16.
             auto narrow = addSolid(previewColor, 4, 3);
             mixer->setThumbnailAspectModes({{narrow->id(), ThumbnailAspectMode::original}});
             return narrow->id();
         }, std::string("..VVVVVVVVVVVV..")},
        {"a 4:3 DSK input filling 16:9", Bus::dsk1, [this] { return addSolid(dsk1Color, 4, 3)->id(); },
         std::string(16, '1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mixer for each case keeps earlier inputs and bus settings out; c.input() has to
        // run after it.
        makeMixer();
        const std::optional<QUuid> id = c.input();
        if (c.bus == Bus::preview) mixer->setPreviewInputID(id);
        if (c.bus == Bus::dsk1) mixer->setDskInputIDs({id, std::nullopt});
        mixer->setOutputBusSelections({{1, c.bus}});
        const std::optional<Rows> rows = bus(1, {16, 9});
        if (!c.row) {
            EXPECT_FALSE(rows);
            continue;
        }
        EXPECT_EQ(rows, repeated(*c.row, 9));
    }
}

TEST_F(BusImagesTest, ARoutedOutputShowsItsInputAtOnceWithTheProgramKeyAndBoxes) {
    auto outgoing = addSolid(outgoingColor);
    auto incoming = addSolid(programColor);
    // The left half is key green and drops out, leaving black behind it. The right half has a
    // colour of its own, so the routed picture can be told from Program's.
    std::vector<std::vector<Px>> screen(18);
    for (auto& row : screen)
        for (int x = 0; x < 32; ++x) row.push_back(x < 16 ? keyGreen : routedColor);
    auto routed = addPicture(makeFrame(screen));
    auto box = addSolid(previewColor);
    PictureInPictureConfig slot;
    slot.id = QUuid::createUuid();
    slot.inputID = box->id();
    slot.isEnabled = true;
    // Centre and size are fractions of the frame: 0.125 - 0.25 / 2 = 0 up to 0.25 of the 32
    // columns, and 1/6 - 1/6 = 0 up to 1/3 of the 18 rows.
    slot.centerX = 0.125;
    slot.centerY = 1.0 / 6;
    slot.width = 0.25;
    slot.height = 1.0 / 3;  // x 0..8, y 0..6
    mixer->setPictureInPictures({slot});
    mixer->setProgramInputID(outgoing->id());
    mixer->setOutputRouting(3, routed->id());
    ChromaKeyConfig key;
    key.isEnabled = true;
    // With no spill suppression the colours that stay keep their exact values, which the letters
    // need.
    key.spillSuppression = 0;
    keyProgram(incoming->id(), key, 2.0);
    // Half of the 2.0 passed to keyProgram, so Program is caught in mid-dissolve, where an output
    // that follows it differs from a routed one.
    scheduler.advance(1.0);

    const auto expected = [](const std::string& row) {
        Rows rows = repeated("VVVVVVVV" + row.substr(8), 6);
        for (const auto& r : repeated(row, 12)) rows.push_back(r);
        return rows;
    };
    EXPECT_EQ(bus(1, {32, 18}), expected(std::string(32, 'h'))) << "Program dissolves";
    EXPECT_EQ(bus(3, {32, 18}), expected(std::string(16, 'B') + std::string(16, 'R')))
        << "the routed input is keyed, carries the boxes and does not dissolve";
}

TEST_F(BusImagesTest, ADskBusCarriesTheCountdownWhenItsTimerFlagIsOn) {
    using Mode = CountdownTimerDisplayMode;
    // The first flag belongs to dsk1, the bus rendered here. When the countdown is drawn,
    // fullScreen replaces the input and pip lies over it, so only pip lets the 1s through the
    // clear half. When it cannot be drawn or is gone, the input shows as if the flag were off, and
    // without an input there is no picture at all.
    const struct {
        const char* name;
        std::vector<bool> flags;
        Mode mode;
        bool hasInput;
        bool timerAlive;
        bool canDraw;
        std::optional<std::string> row;
    } cases[] = {
        {"flag off", {false, false}, Mode::fullScreen, true, true, true, std::string(16, '1')},
        {"flag off, no input", {false, true}, Mode::pip, false, true, true, std::nullopt},
        {"only the other bus's flag", {false, true}, Mode::fullScreen, true, true, true, std::string(16, '1')},
        {"full screen hides the input", {true, false}, Mode::fullScreen, true, true, true, "........WWWWWWWW"},
        {"full screen without an input", {true, false}, Mode::fullScreen, false, true, true, "........WWWWWWWW"},
        {"PIP over the input", {true, false}, Mode::pip, true, true, true, "11111111WWWWWWWW"},
        {"PIP without an input", {true, false}, Mode::pip, false, true, true, "........WWWWWWWW"},
        {"the countdown cannot be drawn", {true, false}, Mode::fullScreen, true, true, false, std::string(16, '1')},
        {"cannot be drawn, no input", {true, false}, Mode::pip, false, true, false, std::nullopt},
        {"the countdown is gone", {true, false}, Mode::fullScreen, true, false, true, std::string(16, '1')},
        {"a flag list too short", {}, Mode::fullScreen, true, true, true, std::string(16, '1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeMixer();
        auto timer = std::make_shared<FakeCountdownTimer>();
        timer->mode = c.mode;
        timer->canDraw = c.canDraw;
        mixer->setCountdownTimer(timer);
        // Drops the test's own reference. The case expects the countdown to be gone after that, so
        // the mixer must not keep the timer alive.
        if (!c.timerAlive) timer.reset();
        auto input = addSolid(dsk1Color);
        mixer->setDskInputIDs({c.hasInput ? std::optional<QUuid>(input->id()) : std::nullopt, std::nullopt});
        mixer->setDskTimerEnabled(c.flags);
        mixer->setCanvasMode(CanvasMode::uhd);
        mixer->setOutputBusSelections({{2, Bus::dsk1}});
        EXPECT_EQ(outputRenderSize(2, *mixer), (RenderSize{1920, 1080}));
        const std::optional<Rows> rows = bus(2, {16, 9});
        if (c.row) {
            EXPECT_EQ(rows, repeated(*c.row, 9));
        } else {
            EXPECT_FALSE(rows);
        }
        // timer is null once reset and flags may be empty, so both are tested before use. The
        // picture has to be asked for exactly once, at 16 x 9, even if canDraw is false.
        if (timer && !c.flags.empty() && c.flags[0]) {
            EXPECT_EQ(timer->requested, (std::vector<RenderSize>{{16, 9}})) << "drawn at the bus's size";
        }
    }
}

// The network picture of the sync-test bus is plain black: the pattern's flash is for
// the output windows.
TEST_F(BusImagesTest, TheSyncTestBusIsBlackOnTheNetwork) {
    // With all inputs set, the black comes from the bus itself and not from an empty mixer.
    addShow();
    mixer->setOutputBusSelections({{3, Bus::syncTest}});
    const RenderSize size{16, 9};
    const std::optional<Image> picture = renderBusForOutput(3, *mixer, size);
    ASSERT_TRUE(picture);
    for (const std::string& row : rowsText(*renderDirty(*picture, size.width, size.height)))
        EXPECT_EQ(row, std::string(16, 'B'));
}
