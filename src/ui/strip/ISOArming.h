#pragma once

#include <QObject>
#include <QUuid>
#include <optional>
#include <set>

namespace kalmo {

// The set of inputs armed for ISO recording, as the tiles see it: the recorder keeps it
// and implements this; the tiles only read it, toggle one input and redraw on changes.
class ISOArming : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ISOArming() override = default;

    virtual std::set<QUuid> isoEnabledInputIDs() const = 0;
    // Removes the input from the armed set when it is there, inserts it otherwise.
    virtual void toggleISO(const QUuid& inputID) = 0;

    bool isArmed(const QUuid& inputID) const { return isoEnabledInputIDs().count(inputID) > 0; }

Q_SIGNALS:
    // Sent after every change of the armed set.
    void isoEnabledInputIDsChanged();
};

// A replaced input keeps its arming: when `from` is armed and `to` is a new input, `to`
// becomes armed and `from` disarmed. Nothing changes without a new id.
void keepISOArming(ISOArming& arming, const QUuid& from, const std::optional<QUuid>& to);

} // namespace kalmo
