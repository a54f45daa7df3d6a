#pragma once

#include "ui/strip/ISOArming.h"

namespace kalmo {

class RecordingManager;

// The tiles' ISO dots on the recording manager's armed set.
class RecordingISOArming : public ISOArming {
    Q_OBJECT
public:
    // Lives as long as `manager` at most (it is the manager's child).
    explicit RecordingISOArming(RecordingManager& manager);

    std::set<QUuid> isoEnabledInputIDs() const override;
    void toggleISO(const QUuid& inputID) override;

private:
    RecordingManager& manager_;
};

} // namespace kalmo
