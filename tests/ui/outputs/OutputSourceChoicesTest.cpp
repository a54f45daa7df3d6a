/*
 * Checks how an output's source is stored, named and offered. A source is either a bus selection
 * or a routed input, held in two maps of the mixer, and choosing one must remove the other for
 * that output alone. The first tests drive the free functions and read the maps back as short
 * text; the last works through the picker's menu and changes the canvas and inputs while the
 * picker is alive.
 */
#include "OutputsTestSupport.h"
#include "ui/outputs/OutputSourceChoices.h"
#include "ui/outputs/OutputSourcePickerView.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class OutputSourceTest : public OutputsFixture {
protected:
    // Titles of the menu entries, "---" for the divider.
    QStringList itemTitles() const {
        // The items are computed from the mixer's current state on each call, so a test can change
        // the canvas or inputs and simply ask again.
        QStringList out;
        for (const auto& item : outputSourceItems(*mixer))
            out << (item.kind == OutputSourceItem::Kind::divider ? QStringLiteral("---") : item.title);
        return out;
    }
    // "bus:<label>" chooses a bus, "in:<name>" routes an input, "gone:<label or ->"
    // stores a routing to an input that is not in the strip, with that bus or none.
    void apply(qint64 output, const QString& step) {
        // Everything after the first colon: "bus:DSK 1" gives "DSK 1".
        const QString arg = step.section(':', 1);
        if (step.startsWith("bus:")) {
            for (const auto b : allCases<OutputBusSelection>())
                if (labelOf(b) == arg) selectOutputBus(*mixer, output, b);
        } else if (step.startsWith("in:")) {
            routeInputToOutput(*mixer, output, id(arg));
        } else if (step.startsWith("gone:")) {
            // A fresh random id belongs to no input in the strip. The maps are written directly
            // because selectOutputBus and routeInputToOutput leave one entry at most, whereas
            // "gone:DSK 2" needs both.
            auto routing = mixer->outputRouting();
            routing[output] = QUuid::createUuid();
            mixer->setOutputRoutingMap(routing);
            auto buses = mixer->outputBusSelections();
            // Removing the old bus first lets "-", which matches no label, end with no bus at all.
            buses.erase(output);
            for (const auto b : allCases<OutputBusSelection>())
                if (labelOf(b) == arg) buses[output] = b;
            mixer->setOutputBusSelections(buses);
        }
    }
    // The output's entries: "bus=<raw>" and/or "in=<name>", joined by a space.
    QString entries(qint64 output) const {
        QStringList out;
        if (auto b = mixer->outputBusSelections().find(output); b != mixer->outputBusSelections().end())
            out << "bus=" + toRaw(b->second);
        // An id without an input in the strip comes out as "in=?".
        if (auto r = mixer->outputRouting().find(output); r != mixer->outputRouting().end())
            out << "in=" + nameOf(r->second);
        return out.join(' ');
    }
};

} // namespace

TEST_F(OutputSourceTest, ABusAndARoutedInputExcludeEachOther) {
    addPlainInputs(2);
    struct Case {
        // Applied to output 1 in order, so {"in:A", "bus:Preview"} checks that the later bus
        // removes the earlier routing.
        QStringList steps;
        QString entries;
        QString name;
    };
    const Case cases[] = {
        {{}, "", "Program"},
        {{"bus:Preview"}, "bus=preview", "Preview"},
        {{"in:A"}, "in=A", "A"},
        {{"in:A", "bus:Preview"}, "bus=preview", "Preview"},
        {{"bus:DSK 1", "in:B"}, "in=B", "B"},
        {{"in:A", "in:B"}, "in=B", "B"},
        {{"bus:DSK 2", "bus:Sync Test"}, "bus=syncTest", "Sync Test"},
        {{"in:A", "bus:Program"}, "bus=program", "Program"},
        // A routing whose input left the strip names the bus, or Program without one.
        {{"gone:-"}, "in=?", "Program"},
        {{"gone:DSK 2"}, "bus=dsk2 in=?", "DSK 2"},
    };
    for (const Case& c : cases) {
        // Outputs 2 and 3 hold one entry of each kind, so a step that clears or overwrites too
        // much is noticed. Setting whole maps also leaves output 1 without entries at the start of
        // a case.
        mixer->setOutputRoutingMap({{2, id("A")}});
        mixer->setOutputBusSelections({{3, OutputBusSelection::dsk1}});
        for (const QString& step : c.steps) apply(1, step);
        const QString what = c.steps.join(", ");
        EXPECT_EQ(entries(1), c.entries) << what.toStdString();
        EXPECT_EQ(outputSourceName(*mixer, 1), c.name) << what.toStdString();
        EXPECT_EQ(entries(2), "in=A") << "other outputs keep theirs: " << what.toStdString();
        EXPECT_EQ(entries(3), "bus=dsk1") << what.toStdString();
        mixer->setOutputRoutingMap({});
        mixer->setOutputBusSelections({});
    }
}

TEST_F(OutputSourceTest, TheMenuOffersWideHalvesOnlyOnTheWideCanvasAndInputsAfterADivider) {
    const QStringList buses{"Program", "Preview", "DSK 1", "DSK 2", "Sync Test"};
    EXPECT_EQ(itemTitles(), buses) << "no inputs: no divider";
    // The wide halves follow the other buses and come before the divider, so they shift the inputs
    // down but not the first five entries.
    mixer->setCanvasMode(CanvasMode::dual4k);
    EXPECT_EQ(itemTitles(), (buses + QStringList{"Left side (2 x 4K)", "Right side (2 x 4K)"}));
    addPlainInputs(2);
    EXPECT_EQ(itemTitles(), (buses + QStringList{"Left side (2 x 4K)", "Right side (2 x 4K)", "---", "A", "B"}));
    mixer->setCanvasMode(CanvasMode::uhd);
    EXPECT_EQ(itemTitles(), (buses + QStringList{"---", "A", "B"}));
}

TEST_F(OutputSourceTest, ThePickerWritesTheChosenEntryAndNamesTheCurrentSource) {
    addPlainInputs(2);
    OutputSourcePickerView picker(4, *mixer);
    EXPECT_EQ(picker.text(), "Program");
    // menuLines would put "[x]" before a checked entry. The current source is told by the picker's
    // text instead.
    EXPECT_EQ(menuLines(picker.sourceMenu()),
              (QStringList{"Program", "Preview", "DSK 1", "DSK 2", "Sync Test", "---", "A", "B"}))
        << "nothing is checked";

    menuAction(picker.sourceMenu(), "B")->trigger();
    EXPECT_EQ(mixer->outputRouting().at(4), id("B"));
    EXPECT_EQ(picker.text(), "B");
    menuAction(picker.sourceMenu(), "DSK 2")->trigger();
    // The routing to B is gone as well, otherwise "in=B" would follow the bus.
    EXPECT_EQ(entries(4), "bus=dsk2");
    EXPECT_EQ(picker.text(), "DSK 2");

    // The menu follows the canvas and the strip while the picker lives.
    mixer->setCanvasMode(CanvasMode::dual4k);
    menuAction(picker.sourceMenu(), "Right side (2 x 4K)")->trigger();
    EXPECT_EQ(picker.text(), "Right side (2 x 4K)");
    mixer->setCanvasMode(CanvasMode::hd);
    EXPECT_EQ(picker.text(), "Program") << "leaving 2 x 4K drops the half";
    // Five buses, the divider and two inputs: both halves have left the menu, not just the
    // selected one.
    EXPECT_EQ(menuLines(picker.sourceMenu()).size(), 8);

    // Choosing A replaces any bus entry, so once A is removed no bus is left to name and the text
    // falls back to Program.
    menuAction(picker.sourceMenu(), "A")->trigger();
    mixer->removeInput(id("A"));
    EXPECT_EQ(picker.text(), "Program");
    EXPECT_EQ(menuLines(picker.sourceMenu()).last(), "B");
}
