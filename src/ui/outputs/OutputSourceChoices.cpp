/*
 * Lists what an output can show, names what it shows now and stores a new choice. An entry from
 * outputSourceItems() goes to chooseOutputSource(), where its kind decides which of its fields is
 * read. The bus and the routed input sit in two separate maps of the mixer state, and
 * outputSourceName() looks for a routing first.
 */
#include "ui/outputs/OutputSourceChoices.h"

#include "mixer/MixerState.h"

namespace kalmo {

// A show with three inputs gives 5 buses, a divider and 3 inputs, so 9 entries, or 11 on the 2 x
// 4K canvas. Divider and input entries carry Program only to fill the bus field.
std::vector<OutputSourceItem> outputSourceItems(const MixerState& mixer) {
    std::vector<OutputSourceItem> items;
    const auto bus = [&](OutputBusSelection b) {
        items.push_back({OutputSourceItem::Kind::bus, labelOf(b), b, {}});
    };
    for (const auto b : {OutputBusSelection::program, OutputBusSelection::preview, OutputBusSelection::dsk1,
                         OutputBusSelection::dsk2, OutputBusSelection::syncTest})
        bus(b);
    if (mixer.canvasMode() == CanvasMode::dual4k) {
        bus(OutputBusSelection::wideLeft);
        bus(OutputBusSelection::wideRight);
    }
    if (!mixer.inputs().empty()) {
        items.push_back({OutputSourceItem::Kind::divider, {}, OutputBusSelection::program, {}});
        for (const InputRef& in : mixer.inputs())
            items.push_back({OutputSourceItem::Kind::input, in->base()->name(), OutputBusSelection::program, in->id()});
    }
    return items;
}

QString outputSourceName(const MixerState& mixer, qint64 output) {
    if (const auto route = mixer.outputRouting().find(output); route != mixer.outputRouting().end())
        if (const InputRef in = mixer.input(route->second)) return in->base()->name();
    const auto& buses = mixer.outputBusSelections();
    const auto bus = buses.find(output);
    return labelOf(bus == buses.end() ? OutputBusSelection::program : bus->second);
}

void selectOutputBus(MixerState& mixer, qint64 output, OutputBusSelection bus) {
    BusSelectionMap buses = mixer.outputBusSelections();
    buses[output] = bus;
    mixer.setOutputBusSelections(buses);
    // A routing left in place would hide the new bus from outputSourceName(). Without one, the
    // routing map is not written at all.
    if (mixer.outputRouting().count(output)) {
        OutputInputMap routing = mixer.outputRouting();
        routing.erase(output);
        mixer.setOutputRoutingMap(routing);
    }
}

void routeInputToOutput(MixerState& mixer, qint64 output, const QUuid& inputID) {
    mixer.setOutputRouting(output, inputID);
}

void chooseOutputSource(MixerState& mixer, qint64 output, const OutputSourceItem& item) {
    switch (item.kind) {
    case OutputSourceItem::Kind::bus: selectOutputBus(mixer, output, item.bus); break;
    case OutputSourceItem::Kind::input: routeInputToOutput(mixer, output, item.inputID); break;
    case OutputSourceItem::Kind::divider: break;
    }
}

} // namespace kalmo
