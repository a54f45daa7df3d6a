#pragma once

#include <QUuid>

namespace kalmo {

// The set of inputs armed for ISO recording, as the recording manager keeps it. Main
// thread.
class ISOArming {
public:
    virtual ~ISOArming() = default;
    virtual bool isISOEnabled(const QUuid& inputID) const = 0;
    // Disarms an armed input, arms any other.
    virtual void toggleISO(const QUuid& inputID) = 0;
};

} // namespace kalmo
