#pragma once

#include "control/RemoteLowerThirds.h"

#include <memory>

namespace kalmo {

class LowerThirdsManager;

// Lets remote control (OSC, MIDI) play and stop the show's lower-third clips. Holds the
// manager weakly: once it is gone there are no clips and every call does nothing.
// Main thread.
class RemoteLowerThirdsAdapter final : public RemoteLowerThirds {
public:
    explicit RemoteLowerThirdsAdapter(std::weak_ptr<LowerThirdsManager> manager);

    std::size_t clipCount() const override;
    void play(std::size_t clip) override;
    void stop(std::size_t clip) override;

private:
    std::weak_ptr<LowerThirdsManager> manager_;
};

} // namespace kalmo
