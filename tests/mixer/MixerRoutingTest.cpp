/*
 * Checks what an output shows and how the settings behind that answer change one another. Bus
 * selections and input routes are separate maps keyed by output number. Preview, DSK and sync test
 * selections win over a route, while program and wide selections give way to it, and Program is
 * shown when neither decides. The map setters store what they are given, whereas the calls that
 * route a single output also remove its bus selection. The DSK slots, the halves of the wide
 * canvas and the multiviewer default are covered too.
 */
#include "mixer/MixerFakes.h"

using namespace kalmo;
using namespace kalmo::test;

namespace {
using MixerRouting = MixerFixture;
} // namespace

TEST_F(MixerRouting, WhatAnOutputShowsFollowsBusThenRouteThenProgram) {
    // One row describes the whole setup of output 3 and the name of the input expected there, with
    // Program on A throughout.
    struct Case {
        const char* what;
        std::optional<OutputBusSelection> bus;
        const char* route;  // "" = none
        bool withPreview;
        const char* want;   // "-" = nothing
    };
    // Route C separates the two kinds of bus: with wideLeft the output shows C, with preview it
    // shows B. A preview bus with no Preview stays empty and does not fall back to Program.
    const std::vector<Case> cases = {
        {"no entry shows Program", {}, "", true, "A"},
        {"a route wins over Program", {}, "C", true, "C"},
        {"route wins over the program bus", OutputBusSelection::program, "C", true, "C"},
        {"route wins over a wide half", OutputBusSelection::wideLeft, "C", true, "C"},
        {"wide half without route is Program", OutputBusSelection::wideRight, "", true, "A"},
        {"preview wins over a route", OutputBusSelection::preview, "C", true, "B"},
        {"preview bus without Preview is empty", OutputBusSelection::preview, "", false, "-"},
        {"dsk2 shows DSK 2", OutputBusSelection::dsk2, "C", true, "D"},
        {"sync test shows no input", OutputBusSelection::syncTest, "C", true, "-"},
    };
    addPlainInputs(4);
    // D sits in the second DSK slot, so the dsk2 row can be told apart from the A, B and C of the
    // other sources.
    mixer->setDskInputIDs({std::nullopt, id("D")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All four settings are written again in each round, so that no row inherits anything from
        // the one before.
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(c.withPreview ? optId("B") : std::nullopt);
        // Testing the first character is enough to tell an empty string, which stands for no
        // route, from a name.
        mixer->setOutputRoutingMap(*c.route ? OutputInputMap{{3, id(c.route)}} : OutputInputMap{});
        mixer->setOutputBusSelections(c.bus ? BusSelectionMap{{3, *c.bus}} : BusSelectionMap{});
        const InputRef shown = mixer->inputForOutput(3);
        EXPECT_EQ(shown ? shown->base()->name() : QStringLiteral("-"), c.want);
    }
    mixer->setOutputBusSelections({});
    // Program is still A here, so a null result proves that a dead route does not fall back to it.
    mixer->setOutputRoutingMap({{3, QUuid::createUuid()}});
    EXPECT_EQ(mixer->inputForOutput(3), nullptr) << "a route to a vanished input shows nothing";
}

TEST_F(MixerRouting, WideHalfOnlyOnTheWideCanvas) {
    struct Case {
        CanvasMode canvas;
        qint64 output;
        std::optional<OutputBusSelection> bus;
        // True is the left half, false the right half, and no value means that the output does not
        // show a half.
        std::optional<bool> want;
    };
    // On the wide canvas outputs 1 and 2 are left and right without any selection, while output 3
    // needs one. An explicit selection wins over the default, so preview on output 1 gives no
    // half.
    const std::vector<Case> cases = {
        {CanvasMode::hd, 1, {}, std::nullopt},
        {CanvasMode::uhd, 2, OutputBusSelection::wideLeft, std::nullopt},
        {CanvasMode::dual4k, 1, {}, true},
        {CanvasMode::dual4k, 2, {}, false},
        {CanvasMode::dual4k, 3, {}, std::nullopt},
        {CanvasMode::dual4k, 3, OutputBusSelection::wideRight, false},
        {CanvasMode::dual4k, 4, OutputBusSelection::wideLeft, true},
        {CanvasMode::dual4k, 1, OutputBusSelection::preview, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 output %2").arg(toRaw(c.canvas)).arg(c.output).toStdString());
        mixer->setOutputBusSelections(c.bus ? BusSelectionMap{{c.output, *c.bus}} : BusSelectionMap{});
        mixer->setCanvasMode(c.canvas);
        EXPECT_EQ(mixer->wideHalf(c.output), c.want);
    }
}

TEST_F(MixerRouting, LeavingTheWideCanvasDropsOnlyTheHalves) {
    const BusSelectionMap selections{{1, OutputBusSelection::wideLeft},
                                     {2, OutputBusSelection::wideRight},
                                     {3, OutputBusSelection::preview},
                                     {4, OutputBusSelection::dsk1}};
    int updates = 0;
    QObject::connect(mixer.get(), &MixerState::outputBusSelectionsChanged, [&] { ++updates; });

    mixer->setCanvasMode(CanvasMode::dual4k);
    mixer->setOutputBusSelections(selections);
    mixer->setCanvasMode(CanvasMode::dual4k);
    EXPECT_EQ(mixer->outputBusSelections(), selections) << "staying on 2 x 4K keeps them";
    // Cleared here so that only the updates caused by leaving the wide canvas are counted.
    updates = 0;
    mixer->setCanvasMode(CanvasMode::uhd);
    EXPECT_EQ(mixer->outputBusSelections(),
              (BusSelectionMap{{3, OutputBusSelection::preview}, {4, OutputBusSelection::dsk1}}));
    EXPECT_EQ(updates, 2) << "one update per removed half";

    // Halves can be stored while the canvas is not wide; they are dropped on the step away from 2
    // x 4K, not filtered when set.
    mixer->setOutputBusSelections(selections);
    mixer->setCanvasMode(CanvasMode::hd);  // from 4K: nothing to drop
    EXPECT_EQ(mixer->outputBusSelections(), selections);
}

TEST_F(MixerRouting, RoutesReplaceBusSelectionsAndToggleOff) {
    addPlainInputs(2);
    mixer->setProgramInputID(id("A"));
    mixer->setOutputBusSelections({{3, OutputBusSelection::dsk1}});
    // The bus selection has to go, because a DSK selection wins over a route and would keep B from
    // being shown.
    mixer->setOutputRouting(3, id("B"));
    EXPECT_TRUE(mixer->outputBusSelections().empty());
    EXPECT_EQ(mixer->inputForOutput(3)->id(), id("B"));
    mixer->setOutputRouting(3, std::nullopt);
    EXPECT_EQ(mixer->inputForOutput(3)->id(), id("A"));

    mixer->setOutputBusSelections({{2, OutputBusSelection::preview}});
    mixer->toggleOutputRouting(2, id("B"));
    EXPECT_EQ(mixer->outputRouting(), (OutputInputMap{{2, id("B")}}));
    // Toggling the same input again removes the route, but the preview selection dropped by the
    // first toggle does not come back.
    mixer->toggleOutputRouting(2, id("B"));
    EXPECT_TRUE(mixer->outputRouting().empty());
    EXPECT_TRUE(mixer->outputBusSelections().empty());
}

TEST_F(MixerRouting, DSKTogglesAssignReplaceAndClear) {
    addPlainInputs(2);
    // DSK numbers are 1 and 2, so 0 and 3 are ignored. The qint64 overload takes a strip position
    // instead of an id, and with two inputs 0 and 3 are outside it.
    mixer->toggleDSK(0, id("A"));
    mixer->toggleDSK(3, id("A"));
    mixer->toggleDSK(1, qint64{0});
    mixer->toggleDSK(1, qint64{3});
    EXPECT_EQ(mixer->dskInputIDs(), (DskInputList{std::nullopt, std::nullopt}));

    mixer->toggleDSK(1, id("A"));
    mixer->toggleDSK(1, id("A"));
    EXPECT_EQ(mixer->dskInputIDs()[0], std::nullopt);
    mixer->toggleDSK(1, id("A"));
    // Position 2 is B. A different input replaces the one in the slot, where the same input would
    // have cleared it.
    mixer->toggleDSK(1, qint64{2});
    EXPECT_TRUE(mixer->isDSK(1, id("B")));
    EXPECT_FALSE(mixer->isDSK(1, id("A")));
    EXPECT_FALSE(mixer->isDSK(2, id("B")));
    EXPECT_FALSE(mixer->isDSK(0, id("B")));
    EXPECT_EQ(mixer->dskInput(1)->id(), id("B"));
    EXPECT_EQ(mixer->dskInput(2), nullptr);
    EXPECT_EQ(mixer->dskInput(3), nullptr);
    EXPECT_EQ(mixer->dskTimerEnabled(), (DskFlagList{false, false}));
}

TEST_F(MixerRouting, MultiviewerDefaultIsNotStored) {
    // Asking for an output without an entry builds four empty tiles on the spot; the empty map
    // afterwards shows that reading stores nothing.
    const MultiviewerConfig config = mixer->multiviewerConfigForOutput(2);
    EXPECT_EQ(config.tileCount, 4);
    EXPECT_EQ(config.tileInputIDs, std::vector<OptionalId>(4));
    EXPECT_TRUE(mixer->multiviewerConfigs().empty());
}
