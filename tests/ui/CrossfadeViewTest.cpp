#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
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
        if (s.input) state.update(*s.input, crossfade, s.manual, outgoing, s.lastDuration);
        if (s.tbar) state.manualProgressChanged(*s.tbar, outgoing, crossfade);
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

TEST(CrossfadeState, OpacityAndStackingOfEachLayer) {
    ManualScheduler scheduler;
    CrossfadeState state(scheduler);
    state.appear(A);
    state.update(B, true, std::nullopt, A, 2.0);
    state.update(C, true, std::nullopt, B, 2.0);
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

// A mixer with three colour cards, Red on Program and Blue on Preview, and a Program
// monitor view that follows Program as the main window's does.
class ProgramMonitor : public MonitorViews {
protected:
    ProgramMonitor() {
        addCard("Red", Qt::red);
        addCard("Blue", Qt::blue);
        addCard("Yellow", Qt::yellow);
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
            if (w > 1e-9) weights[nameOf(in)] = w;
            uncovered -= w;
        }
        return weights;
    }

    // What Program renders: its input alone, or dissolved from the transition's
    // outgoing input while the transition has not reached its end.
    Weights programWeights() const {
        const double p = mixer->transitionProgress();
        const OptionalId& out = mixer->transitionOutgoingInputID();
        if (p < 1 && out) return {{nameOf(*out), 1 - p}, {nameOf(*mixer->programInputID()), p}};
        return {{nameOf(*mixer->programInputID()), 1.0}};
    }

    void expectWeights(const Weights& expected) const {
        for (const Weights& actual : {programWeights(), monitorWeights()}) {
            ASSERT_EQ(actual.size(), expected.size());
            for (const auto& [name, w] : expected) {
                ASSERT_TRUE(actual.count(name)) << name.toStdString();
                EXPECT_NEAR(actual.at(name), w, 1e-9) << name.toStdString();
            }
        }
    }

    std::unique_ptr<CrossfadeInputView> view;
};

} // namespace

TEST_F(ProgramMonitor, ATakeDuringATBarMoveShowsWhatProgramRenders) {
    enum class Take { cut, fadeToYellow, takeYellowByNumber };
    struct Case {
        const char* what;
        Take take;
        double end;  // where the T-bar goes last
        Weights afterTake, atSixTenths, atEnd;
    };
    const Case cases[] = {
        {"cut to Red, T-bar to the top", Take::cut, 1.0, {{"Red", 1}}, {{"Red", 1}}, {{"Red", 1}}},
        {"cut to Red, T-bar back", Take::cut, 0.0, {{"Red", 1}}, {{"Red", 1}}, {{"Red", 1}}},
        {"fade to Yellow, T-bar to the top", Take::fadeToYellow, 1.0, {{"Blue", 0.7}, {"Yellow", 0.3}},
         {{"Blue", 0.4}, {"Yellow", 0.6}}, {{"Yellow", 1}}},
        {"fade to Yellow, T-bar back", Take::fadeToYellow, 0.0, {{"Blue", 0.7}, {"Yellow", 0.3}},
         {{"Blue", 0.4}, {"Yellow", 0.6}}, {{"Yellow", 1}}},
        {"Yellow by number, T-bar to the top", Take::takeYellowByNumber, 1.0, {{"Yellow", 1}}, {{"Yellow", 1}},
         {{"Yellow", 1}}},
        {"Yellow by number, T-bar back", Take::takeYellowByNumber, 0.0, {{"Yellow", 1}}, {{"Yellow", 1}},
         {{"Yellow", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mixer->setProgramInputID(id("Red"));
        mixer->setPreviewInputID(id("Blue"));
        scheduler.advance(10);  // any fade of the case before has landed
        mixer->setManualTransitionProgress(0.3);
        expectWeights({{"Red", 0.7}, {"Blue", 0.3}});
        switch (c.take) {
        case Take::cut:
            mixer->cut();
            break;
        case Take::fadeToYellow:
            mixer->setPreviewInputID(id("Yellow"));
            mixer->fade();
            break;
        case Take::takeYellowByNumber:
            mixer->takeInput(3);
            break;
        }
        {
            SCOPED_TRACE("after the take");
            expectWeights(c.afterTake);
        }
        mixer->setManualTransitionProgress(0.6);
        {
            SCOPED_TRACE("T-bar at 0.6");
            expectWeights(c.atSixTenths);
        }
        mixer->setManualTransitionProgress(c.end);
        ASSERT_FALSE(mixer->manualTransitionProgress());
        {
            SCOPED_TRACE("T-bar at its end");
            expectWeights(c.atEnd);
        }
        // Nothing fades on by itself after the move.
        scheduler.advance(10);
        expectWeights(c.atEnd);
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
