#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace kalmo::KalmoTallyProtocol {

// One tally state as the network tally service sends it: the names of the inputs on
// Program and on Preview and of every input, each list in input-strip order.
struct Update {
    int v = 1;
    QStringList program;
    QStringList preview;
    QStringList inputs;
    bool operator==(const Update&) const = default;
};

// The line a client receives: one compact JSON object with the members "v",
// "program", "preview" and "inputs" in that order, then one line feed. Absent when
// the update cannot be encoded.
std::optional<QByteArray> encodeLine(const Update& update);

} // namespace kalmo::KalmoTallyProtocol
