#pragma once

namespace kalmo {

// The sync-test pattern as the output pictures draw it: its brightness, 0 dark and 1
// the white flash. Main thread.
class SyncTestPattern {
public:
    virtual ~SyncTestPattern() = default;
    virtual double flashIntensity() const = 0;
};

} // namespace kalmo
