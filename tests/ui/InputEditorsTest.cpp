/*
 * Drives the crop and audio editors of one input through their sliders and switches, and checks
 * what arrives in the mixer or the source and what the labels then show. Changes are also made
 * behind the editors' backs, in the mixer or the source, to see that the widgets follow without
 * writing anything back. The crop tests read the mixer's crop map, while the audio tests use a
 * source whose delay, exclusion and level can be set directly. Levels reach a recording meter
 * either by a change notice or by a poll on the fixture's scheduler.
 */
#include "StripFakes.h"

#include "ui/strip/InputAudioSettingsEditor.h"
#include "ui/strip/InputCropEditor.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <cmath>
#include <limits>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Starts each crop test with a single plain input, "A", that has no crop entry.
class CropEditorTest : public StripFixture {
protected:
    CropEditorTest() { addPlainInputs(1); }
    InputCrop stored() const { return InputCropEditor::storedCrop(*mixer, id("A")); }
    // Tells a missing entry from a stored crop of four zeros, which stored() alone might not
    // distinguish.
    bool hasEntry() const { return mixer->inputCrops().count(id("A")) > 0; }
    // What each row shows: the slider's crop value and the value label.
    QStringList shown(const InputCropEditor& editor) const {
        // A left slider at 3000 with its label at 0.30 gives "Left=0.3/0.30". The slider part
        // keeps its full precision, so it can differ from the rounded label. The cast to double
        // keeps the division from being done in integers.
        QStringList out;
        for (CropEdge edge : InputCropEditor::edges)
            out << QStringLiteral("%1=%2/%3")
                       .arg(InputCropEditor::edgeTitle(edge))
                       .arg(double(editor.slider(edge)->value()) / InputCropEditor::sliderScale)
                       .arg(editor.valueLabel(edge)->text());
        return out;
    }
};

} // namespace

TEST_F(CropEditorTest, SlidersWriteThroughAndAllZeroRemovesTheEntry) {
    InputCropEditor editor(*mixer, id("A"));
    EXPECT_EQ(shown(editor), (QStringList{"Left=0/0.00", "Right=0/0.00", "Top=0/0.00", "Bottom=0/0.00"}));

    editor.slider(CropEdge::left)->setValue(3000);  // as a drag does, while it moves
    EXPECT_EQ(stored(), (InputCrop{0.30, 0, 0, 0}));
    // Slider steps are ten-thousandths: 1234 is stored as 0.1234, while the label rounds to two
    // places.
    editor.slider(CropEdge::bottom)->setValue(1234);
    EXPECT_EQ(stored(), (InputCrop{0.30, 0, 0, 0.1234})) << "the other edges keep their stored values";
    EXPECT_EQ(editor.valueLabel(CropEdge::bottom)->text(), "0.12");

    // The right edge is set past the editor. If the editor wrote from values it had kept, the next
    // slider move would put the right edge back to 0.
    mixer->setInputCrop({0.30, 0.2, 0, 0.1234}, id("A"));  // changed elsewhere
    EXPECT_EQ(editor.valueLabel(CropEdge::right)->text(), "0.20");
    editor.slider(CropEdge::top)->setValue(100);
    EXPECT_EQ(stored(), (InputCrop{0.30, 0.2, 0.01, 0.1234})) << "the edit starts from the stored crop";

    // The edges go to zero one after another, so the crop is partly zero on the way. The entry
    // must be gone once the last edge arrives.
    for (CropEdge edge : InputCropEditor::edges) editor.slider(edge)->setValue(0);
    EXPECT_FALSE(hasEntry()) << "back at zero: no crop entry";
    EXPECT_EQ(shown(editor), (QStringList{"Left=0/0.00", "Right=0/0.00", "Top=0/0.00", "Bottom=0/0.00"}));
}

TEST_F(CropEditorTest, EachEdgeStopsAt049) {
    InputCropEditor editor(*mixer, id("A"));
    QSlider* left = editor.slider(CropEdge::left);
    // The slider's range holds the limit: its maximum stands for 0.49, and QSlider clamps the
    // later 5000 to that same maximum, so the stored value stays as it is.
    left->setValue(left->maximum());
    EXPECT_DOUBLE_EQ(stored().left, 0.49);
    EXPECT_EQ(editor.valueLabel(CropEdge::left)->text(), "0.49");
    left->setValue(5000);
    EXPECT_DOUBLE_EQ(stored().left, 0.49) << "0.5 cannot be reached";
}

TEST_F(CropEditorTest, AnEditorOfAnotherInputLeavesThisOneAlone) {
    addPlain("B");
    InputCropEditor editorA(*mixer, id("A"));
    // Both editors listen to the same mixer, so the change for B reaches editor A too, which must
    // not take it for its own input.
    InputCropEditor editorB(*mixer, id("B"));
    editorB.slider(CropEdge::right)->setValue(2000);
    EXPECT_FALSE(hasEntry());
    EXPECT_EQ(editorA.valueLabel(CropEdge::right)->text(), "0.00");
    EXPECT_EQ(editorB.valueLabel(CropEdge::right)->text(), "0.20");
}

TEST(InputAudioSettingsEditorText, DelayLabelCutsTheFractionOff) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut toward zero, so 120.7 gives 120 and -3.7 gives -3. NaN counts as 0. The
    // infinities stop at 2^63 - 1024, the largest double below 2^63, because a cast of anything
    // larger to a 64-bit integer is undefined.
    const std::vector<std::pair<double, QString>> cases{
        {0, "0ms"},       {120.7, "120ms"},  {120.2, "120ms"}, {499.999, "499ms"}, {500, "500ms"},
        {0.9, "0ms"},     {-3.7, "-3ms"},    {1e6, "1000000ms"}, {nan, "0ms"},
        {inf, "9223372036854774784ms"},      {-inf, "-9223372036854774784ms"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(InputAudioSettingsEditor::delayText(ms), text) << ms;
}

TEST(InputAudioSettingsEditorText, TitleIsUpperCase) {
    EXPECT_EQ(InputAudioSettingsEditor::titleText("Cam 1 Mic"), "AUDIO \u2014 CAM 1 MIC");
}

namespace {

// A source with a delay whose level the test sets.
class DelayedInput : public FakeLiveInput {
public:
    DelayedInput() : FakeLiveInput("Cam 1 Mic", false) {}
    double delayMilliseconds() const override { return delay; }
    // The setter announces the change, as does the one for exclusion. The public fields below can
    // be written without a notice, which is how the poll test makes a level change that nobody
    // hears of.
    void setDelayMilliseconds(double ms) override {
        delay = ms;
        notifyChanged();
    }
    bool excludedFromMainOutput() const override { return excluded; }
    void setExcludedFromMainOutput(bool e) override {
        excluded = e;
        notifyChanged();
    }
    float level() const override { return lvl; }
    using InputSource::notifyChanged;

    double delay = 0;
    bool excluded = false;
    float lvl = 0;
};

class AudioEditorTest : public StripFixture {
protected:
    SourceEditEnvironment meteredEnv() {
        SourceEditEnvironment e = env();
        // The meter is an empty widget whose callback appends each level to meterLevels. The
        // lambdas hold this, so the editor built on the environment must not outlive the fixture.
        e.makeLevelMeter = [this](QWidget* parent) {
            return LevelMeterHandle{new QWidget(parent), [this](float l) { meterLevels.push_back(l); }};
        };
        return e;
    }
    std::vector<float> meterLevels;
};

} // namespace

TEST_F(AudioEditorTest, WritesTheDelayAndExclusionAndFollowsChangesMadeElsewhere) {
    auto source = add(std::make_shared<DelayedInput>());
    InputAudioSettingsEditor editor(meteredEnv(), mixer->input(source->id()));
    EXPECT_EQ(editor.titleLabel()->text(), "AUDIO \u2014 CAM 1 MIC");
    EXPECT_EQ(editor.delayLabel()->text(), "0ms");

    // The slider counts hundredths of a millisecond, so that 12070 is 120.7 ms. The source gets
    // the exact value while the label cuts it to 120.
    editor.delaySlider()->setValue(12070);  // 120.7 ms
    EXPECT_DOUBLE_EQ(source->delay, 120.7);
    EXPECT_EQ(editor.delayLabel()->text(), "120ms");
    editor.delaySlider()->setValue(editor.delaySlider()->maximum());
    EXPECT_DOUBLE_EQ(source->delay, 500);
    EXPECT_EQ(editor.delayLabel()->text(), "500ms");

    editor.excludeSwitch()->setChecked(true);
    EXPECT_TRUE(source->excluded);

    // The sync test sets the delay; a source's level changes.
    source->setDelayMilliseconds(42.5);
    EXPECT_EQ(editor.delayLabel()->text(), "42ms");
    // The slider follows to 4250 for 42.5 ms. Moving it must not count as an edit by the user.
    EXPECT_EQ(editor.delaySlider()->value(), 4250);
    source->lvl = 0.6f;
    source->notifyChanged();
    EXPECT_FLOAT_EQ(editor.meterLevel(), 0.6f);
    EXPECT_FLOAT_EQ(meterLevels.back(), 0.6f);
    // A level that nobody announces is read on the poll.
    source->lvl = 0.25f;
    // Time passes on the fixture's scheduler, so one poll interval runs at once without waiting.
    scheduler.advance(InputAudioSettingsEditor::levelPollInterval);
    EXPECT_FLOAT_EQ(meterLevels.back(), 0.25f);
    EXPECT_DOUBLE_EQ(source->delay, 42.5) << "showing a change never writes it back";
}

TEST_F(AudioEditorTest, ASourceWithoutDelayShowsZeroAndChangesNothing) {
    auto still = addPlain("Still");
    InputAudioSettingsEditor editor(meteredEnv(), mixer->input(still->id()));
    // The editor finds no delay to control on this source. It puts the slider and the switch back
    // after each attempt, so they don't show a setting that does not exist.
    EXPECT_EQ(editor.controllable(), nullptr);
    editor.delaySlider()->setValue(20000);
    editor.excludeSwitch()->setChecked(true);
    EXPECT_EQ(editor.delaySlider()->value(), 0);
    EXPECT_EQ(editor.delayLabel()->text(), "0ms");
    EXPECT_FALSE(editor.excludeSwitch()->isChecked());
    EXPECT_FLOAT_EQ(editor.meterLevel(), 0.0f);
}
