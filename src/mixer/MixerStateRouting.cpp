/*
 * Works out which input an output shows and edits the maps behind that choice. A bus selection is
 * looked at first, then a route, then Program; the two DSK slots are possible sources of a bus
 * selection. Edits change a copy of the map or list and hand it to a setter, so each one is a
 * complete update.
 */
#include "mixer/MixerState.h"

namespace kalmo {

InputRef MixerState::inputForOutput(qint64 output) const {
    if (const auto sel = outputBusSelections_.find(output); sel != outputBusSelections_.end()) {
        switch (sel->second) {
        case OutputBusSelection::preview:
            // A selected bus without an input gives null; it does not fall back to the route or
            // Program.
            return previewInputID_ ? input(*previewInputID_) : nullptr;
        case OutputBusSelection::dsk1:
            return dskInput(1);
        case OutputBusSelection::dsk2:
            return dskInput(2);
        case OutputBusSelection::syncTest:
            return nullptr;
        case OutputBusSelection::program:
        case OutputBusSelection::wideLeft:
        case OutputBusSelection::wideRight:
            break;
        }
    }
    // A route wins over Program.
    OptionalId id = programInputID_;
    if (const auto route = outputRouting_.find(output); route != outputRouting_.end())
        id = route->second;
    return id ? input(*id) : nullptr;
}

std::optional<bool> MixerState::wideHalf(qint64 output) const {
    if (canvasMode_ != CanvasMode::dual4k) return std::nullopt;
    if (const auto sel = outputBusSelections_.find(output); sel != outputBusSelections_.end()) {
        if (sel->second == OutputBusSelection::wideLeft) return true;
        if (sel->second == OutputBusSelection::wideRight) return false;
        // A selection other than a half also takes away the default half that outputs 1 and 2 have
        // below.
        return std::nullopt;
    }
    if (output == 1) return true;
    if (output == 2) return false;
    return std::nullopt;
}

void MixerState::setOutputRouting(qint64 output, OptionalId inputID) {
    OutputInputMap routing = outputRouting_;
    if (inputID)
        routing[output] = *inputID;
    else
        routing.erase(output);
    setOutputRoutingMap(routing);
    // inputForOutput looks at the selection first, so one left in place could hide the new route.
    // It goes after the route is stored, so an output on Preview changes straight to the route and
    // does not pass through Program.
    if (outputBusSelections_.count(output)) {
        BusSelectionMap selections = outputBusSelections_;
        selections.erase(output);
        setOutputBusSelections(selections);
    }
}

void MixerState::toggleOutputRouting(qint64 output, QUuid inputID) {
    const auto route = outputRouting_.find(output);
    if (route != outputRouting_.end() && route->second == inputID)
        setOutputRouting(output, std::nullopt);
    else
        setOutputRouting(output, inputID);
}

InputRef MixerState::dskInput(qint64 dsk) const {
    if (dsk < 1 || dsk > static_cast<qint64>(dskInputIDs_.size())) return nullptr;
    const OptionalId& id = dskInputIDs_[static_cast<std::size_t>(dsk - 1)];
    return id ? input(*id) : nullptr;
}

bool MixerState::isDSK(qint64 dsk, const QUuid& inputID) const {
    if (dsk < 1 || dsk > 2 || dsk > static_cast<qint64>(dskInputIDs_.size())) return false;
    return dskInputIDs_[static_cast<std::size_t>(dsk - 1)] == inputID;
}

void MixerState::toggleDSK(qint64 dsk, QUuid inputID) {
    if (dsk < 1 || dsk > 2 || dsk > static_cast<qint64>(dskInputIDs_.size())) return;
    DskInputList ids = dskInputIDs_;
    OptionalId& slot = ids[static_cast<std::size_t>(dsk - 1)];
    // An empty slot equals no id, so it is filled. The other slot is not looked at, and one input
    // may sit in both.
    if (slot == inputID)
        slot.reset();
    else
        slot = inputID;
    setDskInputIDs(ids);
}

void MixerState::toggleDSK(qint64 dsk, qint64 inputNumber) {
    if (inputNumber < 1 || inputNumber > static_cast<qint64>(inputs_.size())) return;
    // The slot stores the id, so it keeps its input when positions in the list change.
    toggleDSK(dsk, inputs_[static_cast<std::size_t>(inputNumber - 1)]->id());
}

MultiviewerConfig MixerState::multiviewerConfigForOutput(qint64 output) const {
    if (const auto it = multiviewerConfigs_.find(output); it != multiviewerConfigs_.end())
        return it->second;
    return MultiviewerConfig{};
}

void MixerState::canvasModeDidChange(CanvasMode previous) {
    if (previous != CanvasMode::dual4k || canvasMode_ == CanvasMode::dual4k) return;
    // The halves mean nothing off the wide canvas; each goes in its own update.
    for (;;) {
        // The search starts again on each pass, because the setter replaces the map and old
        // iterators must not be reused. Each pass drops one entry, so the loop ends when no half
        // is left.
        const auto wide = std::find_if(outputBusSelections_.begin(), outputBusSelections_.end(),
                                       [](const auto& e) { return isWideHalf(e.second); });
        if (wide == outputBusSelections_.end()) break;
        BusSelectionMap selections = outputBusSelections_;
        selections.erase(wide->first);
        setOutputBusSelections(selections);
    }
}

} // namespace kalmo
