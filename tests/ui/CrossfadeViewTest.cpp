#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "mixer/ProgramAudioMembership.h"
#include "render/Compositor.h"
#include "render/ProgramImage.h"
#include "sources/StillImageInput.h"
#include "ui/UiTestSupport.h"
#include "ui/views/CrossfadeInputView.h"
#include "ui/views/CrossfadeState.h"
#include "ui/views/FrameView.h"
#include "ui/views/InputContentView.h"

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace kalmo;
using namespace kalmo::test;

namespace {

const QUuid A = QUuid::createUuid();
const QUuid B = QUuid::createUuid();
const QUuid C = QUuid::createUuid();

// One step of a crossfade script and what the layers look like after it.
struct Step {
    const char* what;
    // Exactly one of these happens per step.
    std::optional<std::optional<QUuid>> input;
    std::optional<std::optional<double>> tbar;
    double advance = 0;
    // The mixer's state the view reads at an input change.
    std::optional<double> manual;
    double lastDuration = 0;
    // Expected afterwards.
    std::optional<QUuid> current;
    std::optional<QUuid> previous;
    double previousOpacity = 0;
};

// `outgoing`: the transition's outgoing input the mixer reports throughout the script.
void runScript(const char* name, bool crossfade, std::optional<QUuid> first, const std::vector<Step>& steps,
               std::optional<QUuid> outgoing = std::nullopt) {
    ManualScheduler scheduler;
    CrossfadeState state(scheduler);
    state.appear(first);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(name) + ": " + s.what);
        // An input change is a take that has just begun: a fade from the input that was
        // shown (unless the script names the transition's outgoing input), a cut when it
        // lasts nothing, or a T-bar move at its position.
        if (s.input)
            state.update(*s.input, crossfade,
                         {s.manual, outgoing ? outgoing : state.currentInput(),
                          s.manual ? *s.manual : (s.lastDuration > 0 ? 0.0 : 1.0), s.lastDuration});
        if (s.tbar) state.transitionChanged({*s.tbar, outgoing, s.tbar->value_or(1.0), 0.0}, crossfade);
        if (s.advance > 0) scheduler.advance(s.advance);
        EXPECT_EQ(state.currentInput(), s.current);
        EXPECT_EQ(state.previousInput(), s.previous);
        EXPECT_NEAR(state.previousOpacity(), s.previousOpacity, 1e-9);
    }
    // No fade is left running at the end of a script.
    scheduler.advance(10);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u) << name;
}

using Opt = std::optional<QUuid>;
const std::optional<double> none = std::nullopt;

} // namespace

TEST(CrossfadeState, SwitchesFadesAndFollowsTheTBar) {
    // Steps: {what, input, tbar, advance, manual, lastDuration, current, previous, opacity}
    runScript("first appearance shows at once", true, A, {{"shown", {}, {}, 0, none, 0, A, {}, 0}});
    runScript("cut", true, A,
              {{"cut to B", Opt(B), {}, 0, none, 0, B, A, 0},
               {"nothing runs", {}, {}, 1, none, 0, B, A, 0}});
    runScript("fade of 2 s", true, A,
              {{"fade to B", Opt(B), {}, 0, none, 2, B, A, 1},
               {"half way", {}, {}, 1, none, 2, B, A, 0.5},
               {"three quarters", {}, {}, 0.5, none, 2, B, A, 0.25},
               {"landed", {}, {}, 0.5, none, 2, B, A, 0}});
    runScript("T-bar", true, A,
              {{"manual take to B", Opt(B), {}, 0, 0.0, 2, B, A, 1},
               {"no fade runs on its own", {}, {}, 1, none, 0, B, A, 1},
               {"T-bar at 0.3", {}, std::optional<double>(0.3), 0, none, 0, B, A, 0.7},
               {"T-bar at 1", {}, std::optional<double>(1.0), 0, none, 0, B, A, 0},
               {"transition ends", {}, std::optional<double>(), 0, none, 0, B, A, 0}},
              A);
    runScript("crossfade off", false, A,
              {{"fade to B", Opt(B), {}, 0, none, 2, B, A, 0},
               {"manual take to C", Opt(C), {}, 0, 0.2, 2, C, B, 0},
               {"T-bar changes nothing", {}, std::optional<double>(0.3), 0, none, 0, C, B, 0}},
              B);
    runScript("A to B to C quickly", true, A,
              {{"fade to B", Opt(B), {}, 0, none, 2, B, A, 1},
               {"a little later", {}, {}, 0.5, none, 2, B, A, 0.75},
               {"fade to C", Opt(C), {}, 0, none, 2, C, B, 1},
               {"new fade from B", {}, {}, 1, none, 2, C, B, 0.5},
               {"landed", {}, {}, 1, none, 2, C, B, 0}});
    runScript("cut during a fade", true, A,
              {{"fade to B", Opt(B), {}, 0, none, 2, B, A, 1},
               {"half way", {}, {}, 1, none, 2, B, A, 0.5},
               {"cut to C", Opt(C), {}, 0, none, 0, C, B, 0},
               {"the old fade is gone", {}, {}, 1.5, none, 0, C, B, 0}});
    runScript("to no input and back", true, A,
              {{"to none", Opt(), {}, 0, none, 1, {}, A, 1},
               {"landed", {}, {}, 1, none, 1, {}, A, 0},
               {"to B", Opt(B), {}, 0, none, 0, B, {}, 0}});
    runScript("the same input again changes nothing", true, A,
              {{"fade to B", Opt(B), {}, 0, none, 2, B, A, 1},
               {"B again", Opt(B), {}, 1, none, 2, B, A, 0.5}});
}

// The transition changes while the input handed in stays: a take that ends a T-bar move
// in its middle, where Program's picture is the transition's whatever the monitor had.
TEST(CrossfadeState, FollowsTheTransitionWhenOnlyItChanges) {
    struct Case {
        const char* what;
        CrossfadeState::Transition transition;
        std::optional<QUuid> wantPrevious;
        double wantOpacity, wantAfterHalfASecond;
    };
    const Case cases[] = {
        {"a cut of the input on Program", {std::nullopt, std::nullopt, 1.0, 0.0}, A, 0.0, 0.0},
        {"a fade that begins part way in", {std::nullopt, C, 0.3, 2.0}, C, 0.7, 0.45},
        {"a fade from the input shown", {std::nullopt, B, 0.0, 2.0}, A, 0.0, 0.0},
        {"a fade that has ended", {std::nullopt, C, 1.0, 2.0}, A, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualScheduler scheduler;
        CrossfadeState state(scheduler);
        state.appear(A);
        state.update(B, true, {0.3, A, 0.3, 0.0});  // a T-bar move from A to B at 0.3
        ASSERT_NEAR(state.previousOpacity(), 0.7, 1e-9);
        state.transitionChanged({std::nullopt, A, 1.0, 0.0}, true);  // the move ends
        state.transitionChanged(c.transition, true);
        EXPECT_EQ(state.currentInput(), std::optional<QUuid>(B));
        EXPECT_EQ(state.previousInput(), c.wantPrevious);
        EXPECT_NEAR(state.previousOpacity(), c.wantOpacity, 1e-9);
        scheduler.advance(0.5);
        EXPECT_NEAR(state.previousOpacity(), c.wantAfterHalfASecond, 1e-9);
        scheduler.advance(10);
        EXPECT_EQ(state.previousOpacity(), 0.0);
        EXPECT_EQ(scheduler.activeTimerCount(), 0u);
    }
}

TEST(CrossfadeState, OpacityAndStackingOfEachLayer) {
    ManualScheduler scheduler;
    CrossfadeState state(scheduler);
    state.appear(A);
    state.update(B, true, {std::nullopt, A, 0.0, 2.0});
    state.update(C, true, {std::nullopt, B, 0.0, 2.0});
    scheduler.advance(0.5);
    // C current, B going out on top, A dropped.
    EXPECT_EQ(state.opacityOf(C), 1.0);
    EXPECT_NEAR(state.opacityOf(B), 0.75, 1e-9);
    EXPECT_EQ(state.opacityOf(A), 0.0);
    EXPECT_EQ(state.stackOrderOf(B), CrossfadeState::previousStackOrder);
    EXPECT_EQ(state.stackOrderOf(C), CrossfadeState::currentStackOrder);
    EXPECT_EQ(state.stackOrderOf(A), CrossfadeState::hiddenStackOrder);
}

TEST(CrossfadeLayout, LayerWidthByAspectMode) {
    struct Case {
        QSizeF pane;
        ThumbnailAspectMode mode;
        QRectF expected;
    };
    const Case cases[] = {
        {{1600, 900}, ThumbnailAspectMode::crop, {0, 0, 1600, 900}},
        {{3200, 900}, ThumbnailAspectMode::stretch, {0, 0, 3200, 900}},
        {{3200, 900}, ThumbnailAspectMode::fill, {800, 0, 1600, 900}},
        {{3200, 900}, ThumbnailAspectMode::original, {800, 0, 1600, 900}},
        // A pane narrower than 16:9 lets the layer overflow on both sides.
        {{800, 900}, ThumbnailAspectMode::sixteenByNine, {-400, 0, 1600, 900}},
    };
    for (const Case& c : cases) EXPECT_EQ(crossfadeLayerRect(c.pane, c.mode), c.expected) << toRaw(c.mode).toStdString();
}

namespace {

// A mixer with colour cards as inputs, drawn on the raster path.
class MonitorViews : public MixerFixture {
protected:
    MonitorViews() { FrameView::setOpenGLAllowed(false); }

    std::shared_ptr<StillImageInput> addCard(const QString& name, QColor colour) {
        return add(StillImageInput::colorCard(name, colour));
    }
    // A still whose left half is red and right half blue.
    std::shared_ptr<StillImageInput> addHalves(const QString& name) {
        QImage image(160, 90, QImage::Format_ARGB32);
        QPainter p(&image);
        p.fillRect(0, 0, 80, 90, Qt::red);
        p.fillRect(80, 0, 80, 90, Qt::blue);
        p.end();
        return add(std::make_shared<StillImageInput>(name, image));
    }
    static QImage shot(QWidget& w) {
        w.show();
        return settledShot(w);
    }
    // A view inside a green host, so what the view leaves transparent shows green.
    template <typename View, typename... Args>
    View* hosted(QWidget& host, QSize size, Args&&... args) {
        QPalette p = host.palette();
        p.setColor(QPalette::Window, Qt::green);
        host.setPalette(p);
        host.setAutoFillBackground(true);
        host.resize(size);
        auto* view = new View(std::forward<Args>(args)..., &host);
        view->resize(size);
        return view;
    }
};

bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST_F(MonitorViews, InputPictureAndSettingsDefaults) {
    const auto card = addCard("Card", Qt::red);
    addPlain("Camera without picture");
    const auto live = addAudioDevice("Mic");
    const InputRef cardRef = mixer->input(card->id());
    EXPECT_TRUE(inputPicture(cardRef));
    EXPECT_FALSE(inputPicture(mixer->input(live->id())));
    EXPECT_FALSE(inputPicture(mixer->input(id("Camera without picture"))));
    EXPECT_FALSE(inputPicture(nullptr));
    EXPECT_EQ(inputAspectMode(*mixer, cardRef), ThumbnailAspectMode::crop);
    EXPECT_EQ(inputAspectMode(*mixer, nullptr), ThumbnailAspectMode::crop);
    EXPECT_EQ(inputCropOf(*mixer, cardRef), InputCrop{});
    mixer->setThumbnailAspectModes({{card->id(), ThumbnailAspectMode::stretch}});
    mixer->setInputCrop(InputCrop{0.25, 0, 0, 0}, card->id());
    EXPECT_EQ(inputAspectMode(*mixer, cardRef), ThumbnailAspectMode::stretch);
    EXPECT_EQ(inputCropOf(*mixer, cardRef), (InputCrop{0.25, 0, 0, 0}));
}

TEST_F(MonitorViews, InputContentFollowsCropAndAspectAtOnce) {
    const auto halves = addHalves("Halves");
    InputContentView view(*mixer, &scheduler, mixer->input(halves->id()));
    view.resize(320, 180);
    QImage image = shot(view);
    EXPECT_TRUE(near(image.pixelColor(40, 90), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(280, 90), Qt::blue));
    // The right half cropped away: the left half fills the view.
    mixer->setInputCrop(InputCrop{0, 0.5, 0, 0}, halves->id());
    image = shot(view);
    EXPECT_TRUE(near(image.pixelColor(10, 90), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(310, 90), Qt::red));
}

TEST_F(MonitorViews, FittedPictureLeavesBarsTransparent) {
    const auto halves = addHalves("Halves");
    mixer->setThumbnailAspectModes({{halves->id(), ThumbnailAspectMode::original}});
    QWidget host;
    hosted<InputContentView>(host, QSize(160, 180), *mixer, &scheduler, mixer->input(halves->id()));
    const QImage image = shot(host);
    EXPECT_TRUE(near(image.pixelColor(80, 5), Qt::green));
    EXPECT_TRUE(near(image.pixelColor(20, 90), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(140, 90), Qt::blue));
}

TEST_F(MonitorViews, InputsWithoutPictureDrawNothing) {
    const auto mic = addAudioDevice("Mic");
    for (const InputRef& in : {mixer->input(mic->id()), InputRef()}) {
        QWidget host;
        auto* view = hosted<InputContentView>(host, QSize(160, 90), *mixer, &scheduler, in);
        EXPECT_TRUE(near(shot(host).pixelColor(80, 45), Qt::green));
        EXPECT_FALSE(view->frameView()->isVisible());
    }
}

TEST_F(MonitorViews, CrossfadeViewFadesOnScreen) {
    const auto red = addCard("Red", Qt::red);
    const auto blue = addCard("Blue", Qt::blue);
    CrossfadeInputView view(*mixer, scheduler, mixer->input(red->id()), true);
    view.resize(320, 180);
    EXPECT_TRUE(near(shot(view).pixelColor(160, 90), Qt::red));

    mixer->setProgramInputID(red->id());
    mixer->fade(blue->id(), 2.0);
    view.setInput(mixer->input(blue->id()));
    scheduler.advance(1.0);
    // Half of the red outgoing layer over the opaque blue one.
    EXPECT_TRUE(near(shot(view).pixelColor(160, 90), QColor(128, 0, 127), 8));
    scheduler.advance(1.0);
    EXPECT_TRUE(near(shot(view).pixelColor(160, 90), Qt::blue));
    EXPECT_FALSE(view.layer(red->id())->isVisible());

    // A cut shows the new input at once.
    mixer->cut();
    EXPECT_EQ(mixer->lastTransitionDuration(), 0.0);
    EXPECT_EQ(mixer->programInputID(), std::optional<QUuid>(red->id()));
    EXPECT_FALSE(mixer->manualTransitionProgress());
    view.setInput(mixer->input(red->id()));
    EXPECT_EQ(view.state().currentInput(), std::optional<QUuid>(red->id()));
    EXPECT_EQ(view.state().previousOpacity(), 0.0);
    EXPECT_TRUE(near(shot(view).pixelColor(160, 90), Qt::red));
}

TEST_F(MonitorViews, CrossfadeViewShowsNothingForInputsOutsideTheShow) {
    const auto red = addCard("Red", Qt::red);
    const auto stranger = std::make_shared<AnyInputSource>(StillImageInput::colorCard("Elsewhere", Qt::green));
    QWidget host;
    auto& view = *hosted<CrossfadeInputView>(host, QSize(320, 180), *mixer, scheduler, stranger, false);
    EXPECT_TRUE(near(shot(host).pixelColor(160, 90), Qt::green));
    // Each input of the show has a layer; only the shown one is visible.
    ASSERT_NE(view.layer(red->id()), nullptr);
    EXPECT_FALSE(view.layer(red->id())->isVisible());
    EXPECT_EQ(view.layer(stranger->id()), nullptr);
    // An input added later gets its layer.
    const auto blue = addCard("Blue", Qt::blue);
    EXPECT_NE(view.layer(blue->id()), nullptr);
}

TEST_F(MonitorViews, TBarDrivesTheOutgoingLayer) {
    const auto red = addCard("Red", Qt::red);
    const auto blue = addCard("Blue", Qt::blue);
    mixer->cut();  // nothing in Preview: no change
    mixer->setProgramInputID(red->id());
    mixer->setPreviewInputID(blue->id());
    CrossfadeInputView view(*mixer, scheduler, mixer->input(red->id()), true);
    view.resize(320, 180);
    QObject::connect(mixer.get(), &MixerState::programInputIDChanged, &view,
                     [&](const OptionalId& id) { view.setInput(id ? mixer->input(*id) : nullptr); });
    mixer->setManualTransitionProgress(0.3);
    EXPECT_EQ(view.state().currentInput(), std::optional<QUuid>(blue->id()));
    EXPECT_NEAR(view.state().previousOpacity(), 0.7, 1e-9);
    mixer->setManualTransitionProgress(1.0);
    EXPECT_NEAR(view.state().previousOpacity(), 0.0, 1e-9);
    EXPECT_TRUE(near(shot(view).pixelColor(160, 90), Qt::blue));
}

namespace {

using Weights = std::map<QString, double>;

// A network input with a picture of one colour and a sound whose volume the test reads.
class ColouredSource : public FakeLiveInput, public FrameProvider {
public:
    ColouredSource(const QString& name, QColor colour) : FakeLiveInput(name, true), frame_(solid(16, 9, colour)) {}
    FramePtr currentFrame() const override { return frame_; }

private:
    FramePtr frame_;
};

// A mixer with three sources, Red on Program and Blue on Preview, and a Program monitor
// view that follows Program as the main window's does. The pure colours let the
// rendered Program picture tell each source's weight by its channel.
class ProgramMonitor : public MonitorViews {
protected:
    ProgramMonitor() { setUpShow(); }

    // A new mixer with the three sources and a new monitor on it.
    void setUpShow() {
        view.reset();
        makeMixer();
        byName.clear();
        sources.clear();
        for (const auto& [name, colour] : {std::pair{"Red", QColor(Qt::red)}, std::pair{"Blue", QColor(Qt::blue)},
                                           std::pair{"Green", QColor(Qt::green)}})
            sources[name] = add(std::make_shared<ColouredSource>(name, colour));
        mixer->setProgramInputID(id("Red"));
        mixer->setPreviewInputID(id("Blue"));
        view = std::make_unique<CrossfadeInputView>(*mixer, scheduler, mixer->input(id("Red")), true);
        view->resize(320, 180);
        QObject::connect(mixer.get(), &MixerState::programInputIDChanged, view.get(),
                         [this](const OptionalId& in) { view->setInput(in ? mixer->input(*in) : nullptr); });
    }

    // What each input weighs in the monitor's picture: the layers from the top down,
    // each covering what lies under it by its opacity.
    Weights monitorWeights() const {
        std::vector<std::pair<int, QUuid>> layers;
        for (const InputRef& in : mixer->inputs()) {
            const InputContentView* layer = view->layer(in->id());
            EXPECT_EQ(!layer->isHidden(), view->state().opacityOf(in->id()) > 0) << nameOf(in->id()).toStdString();
            if (!layer->isHidden()) layers.emplace_back(view->state().stackOrderOf(in->id()), in->id());
        }
        std::sort(layers.rbegin(), layers.rend());
        Weights weights;
        double uncovered = 1.0;
        for (const auto& [order, in] : layers) {
            const double w = uncovered * view->layer(in)->opacity();
            if (w > 0.01) weights[nameOf(in)] = w;
            uncovered -= w;
        }
        return weights;
    }

    // What Program renders, read off the middle of the rendered picture.
    Weights programWeights() const {
        const FramePtr f = Frame::create(PixelFormat::BGRA, 32, 18);
        Compositor::render(renderProgramFrame(*mixer, RenderSize{32, 18}).image, *f);
        const uint8_t* px = f->data() + 9 * f->stride() + 4 * 16;
        Weights weights;
        for (const auto& [name, channel] : {std::pair{"Blue", 0}, std::pair{"Green", 1}, std::pair{"Red", 2}})
            if (px[channel] / 255.0 > 0.01) weights[name] = px[channel] / 255.0;
        return weights;
    }

    void expectWeights(const Weights& expected) const {
        for (const Weights& actual : {programWeights(), monitorWeights()}) {
            ASSERT_EQ(actual.size(), expected.size());
            for (const auto& [name, w] : expected) {
                ASSERT_TRUE(actual.count(name)) << name.toStdString();
                EXPECT_NEAR(actual.at(name), w, 0.01) << name.toStdString();
            }
        }
    }

    std::map<QString, std::shared_ptr<ColouredSource>> sources;
    std::unique_ptr<CrossfadeInputView> view;
};

} // namespace

// A take while the T-bar stands part way ends the move, in the picture as in the sound.
// A fade to one of the move's two inputs goes on from that input's share of the picture;
// to a third from the input Program's sound had. Sampled through the fade and after it,
// the rendered Program picture and the monitor agree, show only the taken input and the
// fade's outgoing one, and reach the taken input within the fade's 2 s; the taken input
// alone is Program's sound, at full level; the T-bar then moves nothing until it has
// been back at the bottom.
TEST_F(ProgramMonitor, ATakeInTheMiddleOfAMoveEndsItInPictureAndSound) {
    enum class Take { cut, fade, fadeToProgram, fadeToGreen, number1, number2, number3, sceneAsFade };
    struct Case {
        const char* what;
        Take take;
        double at;  // the T-bar when the take comes
        const char* taken;
        Weights afterTake;
    };
    const Case cases[] = {
        {"Cut at 0.3", Take::cut, 0.3, "Red", {{"Red", 1}}},
        {"Fade at 0.3", Take::fade, 0.3, "Red", {{"Red", 0.7}, {"Blue", 0.3}}},
        {"Fade with Preview on Program at 0.3", Take::fadeToProgram, 0.3, "Blue", {{"Red", 0.7}, {"Blue", 0.3}}},
        {"Fade to a third input at 0.3", Take::fadeToGreen, 0.3, "Green", {{"Red", 1}}},
        {"input 1 by number at 0.3", Take::number1, 0.3, "Red", {{"Red", 1}}},
        {"input 2 by number at 0.3", Take::number2, 0.3, "Blue", {{"Blue", 1}}},
        {"input 3 by number at 0.3", Take::number3, 0.3, "Green", {{"Green", 1}}},
        {"a scene recalled as a fade at 0.3", Take::sceneAsFade, 0.3, "Green", {{"Red", 1}}},
        {"Cut at 0.7", Take::cut, 0.7, "Red", {{"Red", 1}}},
        {"Fade at 0.7", Take::fade, 0.7, "Red", {{"Red", 0.3}, {"Blue", 0.7}}},
        {"Fade with Preview on Program at 0.7", Take::fadeToProgram, 0.7, "Blue", {{"Red", 0.3}, {"Blue", 0.7}}},
        {"Fade to a third input at 0.7", Take::fadeToGreen, 0.7, "Green", {{"Blue", 1}}},
        {"input 1 by number at 0.7", Take::number1, 0.7, "Red", {{"Red", 1}}},
        {"input 2 by number at 0.7", Take::number2, 0.7, "Blue", {{"Blue", 1}}},
        {"input 3 by number at 0.7", Take::number3, 0.7, "Green", {{"Green", 1}}},
        {"a scene recalled as a fade at 0.7", Take::sceneAsFade, 0.7, "Green", {{"Blue", 1}}},
    };
    const QUuid scene = mixer->addScene();
    auto scenes = mixer->scenes();
    scenes[0].inputID = id("Green");
    scenes[0].fadeDuration = 2.0;
    mixer->setScenes(scenes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mixer->setManualTransitionProgress(0.0);  // the fader at the bottom
        mixer->setProgramInputID(id("Red"));
        mixer->setPreviewInputID(id("Blue"));
        scheduler.advance(10);  // any fade of the case before has landed
        mixer->setManualTransitionProgress(c.at);
        expectWeights({{"Red", 1 - c.at}, {"Blue", c.at}});
        testing::internal::CaptureStdout();  // the recall's trace lines
        switch (c.take) {
        case Take::cut: mixer->cut(); break;
        case Take::fade: mixer->fade(); break;
        case Take::fadeToProgram:
            mixer->setPreviewInputID(id("Blue"));
            mixer->fade();
            break;
        case Take::fadeToGreen:
            mixer->setPreviewInputID(id("Green"));
            mixer->fade();
            break;
        case Take::number1: mixer->takeInput(1); break;
        case Take::number2: mixer->takeInput(2); break;
        case Take::number3: mixer->takeInput(3); break;
        case Take::sceneAsFade: mixer->recallScene(scene); break;
        }
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(label(mixer->programInputID()), c.taken);
        ASSERT_FALSE(mixer->manualTransitionProgress()) << "the take ends the move";
        const auto soundIsTheTakenInputsAlone = [&] {
            EXPECT_EQ(ProgramAudioMembership::contributors(*mixer), std::vector<QUuid>{id(c.taken)});
            EXPECT_EQ(sources[c.taken]->volume, 1.0f);
            EXPECT_FALSE(sources[c.taken]->fadingOut);
        };
        {
            SCOPED_TRACE("right after the take");
            expectWeights(c.afterTake);
            soundIsTheTakenInputsAlone();
        }
        const double takenAt = scheduler.now();
        double takenBefore = 0;
        for (const double t : {0.25, 0.5, 1.0, 1.5, 1.9}) {
            scheduler.advance(takenAt + t - scheduler.now());
            SCOPED_TRACE("at " + std::to_string(t) + " s of the fade");
            const Weights picture = programWeights();
            expectWeights(picture);
            for (const auto& [name, w] : picture)
                EXPECT_TRUE(name == c.taken || optId(name) == mixer->transitionOutgoingInputID())
                    << name.toStdString() << " shows, yet neither sounds nor goes out";
            const double taken = picture.count(c.taken) ? picture.at(c.taken) : 0.0;
            EXPECT_GE(taken, takenBefore - 0.01);
            takenBefore = taken;
            soundIsTheTakenInputsAlone();
        }
        {
            SCOPED_TRACE("at the end of the fade's 2 s");
            scheduler.advance(takenAt + 2.0 - scheduler.now());
            expectWeights({{c.taken, 1}});
        }
        for (const double v : {0.8, 1.0, 1.0, 0.5, 0.0}) {
            SCOPED_TRACE("T-bar at " + std::to_string(v));
            mixer->setManualTransitionProgress(v);
            EXPECT_EQ(label(mixer->programInputID()), c.taken);
            expectWeights({{c.taken, 1}});
            soundIsTheTakenInputsAlone();
        }
    }
}

TEST_F(ProgramMonitor, AnOrdinaryTBarMoveAndFadeShowWhatProgramRenders) {
    mixer->setManualTransitionProgress(0.3);
    expectWeights({{"Red", 0.7}, {"Blue", 0.3}});
    mixer->setManualTransitionProgress(0.6);
    expectWeights({{"Red", 0.4}, {"Blue", 0.6}});
    // Back to the bottom: the move is undone.
    mixer->setManualTransitionProgress(0.0);
    expectWeights({{"Red", 1}});
    mixer->setManualTransitionProgress(0.5);
    expectWeights({{"Red", 0.5}, {"Blue", 0.5}});
    mixer->setManualTransitionProgress(1.0);
    expectWeights({{"Blue", 1}});
    // A fade of 2 s back to Red.
    mixer->fade();
    scheduler.advance(0.5);
    expectWeights({{"Blue", 0.75}, {"Red", 0.25}});
    scheduler.advance(1.5);
    expectWeights({{"Red", 1}});
}

// A Fade or a scene's fade that loses one of its two inputs ends on the other, as a T-bar
// move that loses one does: Program is that input, shown whole in the rendered Program
// picture (what the files, the stream and the network outputs get) and on the monitor
// alike; its sound alone is Program's, at full level on the speakers with no fade-out of
// it running; Preview is empty. Past the fade's end nothing changes: no cut to black, no
// fade-out. The scene stays active only while its input is on Program.
TEST_F(ProgramMonitor, AFadeThatLosesOneOfItsInputsEndsOnTheOther) {
    enum class Take { fade, sceneFade };
    struct Case {
        const char* what;
        Take take;
        const char* removed;
        double at;  // the fade's share when the input goes
        const char* kept;
    };
    const Case cases[] = {
        {"Fade, the incoming input removed at 0.3", Take::fade, "Blue", 0.3, "Red"},
        {"Fade, the incoming input removed at 0.7", Take::fade, "Blue", 0.7, "Red"},
        {"Fade, the outgoing input removed at 0.3", Take::fade, "Red", 0.3, "Blue"},
        {"Fade, the outgoing input removed at 0.7", Take::fade, "Red", 0.7, "Blue"},
        {"scene fade, the incoming input removed at 0.3", Take::sceneFade, "Blue", 0.3, "Red"},
        {"scene fade, the incoming input removed at 0.7", Take::sceneFade, "Blue", 0.7, "Red"},
        {"scene fade, the outgoing input removed at 0.3", Take::sceneFade, "Red", 0.3, "Blue"},
        {"scene fade, the outgoing input removed at 0.7", Take::sceneFade, "Red", 0.7, "Blue"},
    };
    constexpr double fadeDuration = 4.0;
    // Red on Program, Blue on Preview; a Fade or a scene on Blue takes Blue in 4 s.
    const auto startFade = [&](Take take) {
        mixer->setDefaultFadeDuration(fadeDuration);
        const QUuid scene = mixer->addScene();
        auto scenes = mixer->scenes();
        scenes[0].inputID = id("Blue");
        scenes[0].fadeDuration = fadeDuration;
        mixer->setScenes(scenes);
        testing::internal::CaptureStdout();  // the recall's trace lines
        if (take == Take::fade)
            mixer->fade();
        else
            mixer->recallScene(scene);
        scheduler.runPending();
        testing::internal::GetCapturedStdout();
        return scene;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setUpShow();
        const QUuid scene = startFade(c.take);
        scheduler.advance(c.at * fadeDuration);
        ASSERT_EQ(label(mixer->programInputID()), "Blue");
        expectWeights({{"Red", 1 - c.at}, {"Blue", c.at}});
        if (c.take == Take::sceneFade) {
            ASSERT_EQ(mixer->activeSceneID(), scene);
        }

        const QUuid kept = id(c.kept);
        mixer->removeInput(id(c.removed));
        const auto endedOnTheKeptInput = [&] {
            EXPECT_EQ(mixer->programInputID(), kept);
            EXPECT_FALSE(mixer->previewInputID());
            EXPECT_FALSE(mixer->transitionOutgoingInputID());
            EXPECT_EQ(mixer->transitionProgress(), 1.0);
            EXPECT_EQ(compositor->progress, 1.0);
            expectWeights({{c.kept, 1}});
            EXPECT_EQ(ProgramAudioMembership::programSoundInputID(*mixer), kept);
            EXPECT_EQ(ProgramAudioMembership::contributors(*mixer), std::vector<QUuid>{kept})
                << "what is recorded and sent";
            EXPECT_EQ(sources[c.kept]->volume, 1.0f) << "heard on the speakers";
            EXPECT_FALSE(sources[c.kept]->fadingOut);
            EXPECT_EQ(router->gainNodes.count(kept) ? router->gainNodes.at(kept) : -1.0f, 1.0f);
            EXPECT_FALSE(router->fading.count(kept));
            const bool sceneInputOnProgram = c.take == Take::sceneFade && std::string(c.kept) == "Blue";
            EXPECT_EQ(mixer->activeSceneID(), sceneInputOnProgram ? OptionalId(scene) : std::nullopt);
        };
        {
            SCOPED_TRACE("right after the removal");
            endedOnTheKeptInput();
        }
        for (const double t : {0.5, fadeDuration, 10.0}) {
            scheduler.advance(t);
            SCOPED_TRACE("later by " + std::to_string(t) + " s");
            endedOnTheKeptInput();
        }
    }

    // An input that is neither of the two leaves the fade running to its end.
    for (const Take take : {Take::fade, Take::sceneFade}) {
        SCOPED_TRACE(take == Take::fade ? "Fade, a third input removed" : "scene fade, a third input removed");
        setUpShow();
        startFade(take);
        scheduler.advance(0.3 * fadeDuration);
        mixer->removeInput(id("Green"));
        EXPECT_EQ(label(mixer->programInputID()), "Blue");
        EXPECT_EQ(label(mixer->previewInputID()), "Red");
        EXPECT_EQ(label(mixer->transitionOutgoingInputID()), "Red");
        expectWeights({{"Red", 0.7}, {"Blue", 0.3}});
        EXPECT_TRUE(sources["Red"]->fadingOut) << "the outgoing sound fades on";
        EXPECT_EQ(ProgramAudioMembership::contributors(*mixer), std::vector<QUuid>{id("Blue")});
        scheduler.advance(0.4 * fadeDuration);
        expectWeights({{"Red", 0.3}, {"Blue", 0.7}});
        scheduler.advance(fadeDuration);
        expectWeights({{"Blue", 1}});
        EXPECT_EQ(sources["Blue"]->volume, 1.0f);
    }
}
