#pragma once

#include "control/RemoteCountdownTimer.h"

#include <memory>

namespace kalmo {

class CountdownTimerManager;

// Lets remote control (OSC, MIDI) drive the show's countdown timer. Holds the timer
// weakly: once it is gone every call does nothing. Main thread.
class RemoteCountdownTimerAdapter final : public RemoteCountdownTimer {
public:
    explicit RemoteCountdownTimerAdapter(std::weak_ptr<CountdownTimerManager> timer);

    std::vector<int> presetMinutes() const override;
    bool isRunning() const override;
    void start() override;
    void stop() override;
    void startPreset(std::int64_t slot) override;
    void setDisplayMode(DisplayMode mode) override;
    RemoteSubscription observePresetMinutes(std::function<void()> onChange) override;
    RemoteSubscription observeIsRunning(std::function<void()> onChange) override;

private:
    std::weak_ptr<CountdownTimerManager> timer_;
};

} // namespace kalmo
