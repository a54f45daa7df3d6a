#pragma once

#include "model/OutputBusSelection.h"

#include <QString>
#include <QUuid>
#include <vector>

namespace kalmo {

class MixerState;

// One entry of an output's source menu: a bus, the line between buses and inputs, or
// an input of the strip.
struct OutputSourceItem {
    enum class Kind { bus, divider, input };
    Kind kind = Kind::bus;
    QString title;
    OutputBusSelection bus = OutputBusSelection::program;
    QUuid inputID;

    bool operator==(const OutputSourceItem&) const = default;
};

// The source menu of an output, in order: Program, Preview, DSK 1, DSK 2, Sync Test;
// the two halves of the wide canvas only while the canvas is 2 x 4K; then, when the
// show has inputs, a divider and every input in strip order.
std::vector<OutputSourceItem> outputSourceItems(const MixerState& mixer);

// What an output shows, by name: its routed input while that input is still in the
// strip, else the label of its bus ("Program" without a bus entry).
QString outputSourceName(const MixerState& mixer, qint64 output);

// An output carries either a bus or a routed input, never both: choosing a bus drops
// the routing, routing an input drops the bus entry.
void selectOutputBus(MixerState& mixer, qint64 output, OutputBusSelection bus);
void routeInputToOutput(MixerState& mixer, qint64 output, const QUuid& inputID);
// Applies a menu entry; a divider does nothing.
void chooseOutputSource(MixerState& mixer, qint64 output, const OutputSourceItem& item);

} // namespace kalmo
