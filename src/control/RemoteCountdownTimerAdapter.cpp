/*
 * Forwards remote commands and queries to a countdown timer it does not own. Each call locks the
 * weak pointer first, so the timer cannot be destroyed halfway through; when the lock fails,
 * queries give empty or false and commands do nothing. The observe calls turn the timer's Qt
 * signals into plain callbacks, which live as long as the returned token.
 */
#include "control/RemoteCountdownTimerAdapter.h"

#include "core/ConnectionToken.h"
#include "overlays/CountdownTimerManager.h"

#include <limits>

namespace kalmo {

RemoteCountdownTimerAdapter::RemoteCountdownTimerAdapter(std::weak_ptr<CountdownTimerManager> timer)
    : timer_(std::move(timer)) {}

std::vector<int> RemoteCountdownTimerAdapter::presetMinutes() const {
    auto t = timer_.lock();
    return t ? t->presetMinutes() : std::vector<int>{};
}

bool RemoteCountdownTimerAdapter::isRunning() const {
    auto t = timer_.lock();
    return t && t->isRunning();
}

void RemoteCountdownTimerAdapter::start() {
    if (auto t = timer_.lock()) t->start();
}

void RemoteCountdownTimerAdapter::stop() {
    if (auto t = timer_.lock()) t->stop();
}

void RemoteCountdownTimerAdapter::startPreset(std::int64_t slot) {
    // A slot far outside the int range is out of the list too.
    if (slot < 0 || slot > std::numeric_limits<int>::max()) return;
    // The range check above has to come before this cast, which could otherwise turn a huge slot
    // into a valid small one.
    if (auto t = timer_.lock()) t->startPreset(static_cast<int>(slot));
}

void RemoteCountdownTimerAdapter::setDisplayMode(DisplayMode mode) {
    if (auto t = timer_.lock())
        t->setDisplayMode(mode == DisplayMode::pip ? CountdownTimerDisplayMode::pip
                                                   : CountdownTimerDisplayMode::fullScreen);
}

RemoteSubscription RemoteCountdownTimerAdapter::observePresetMinutes(std::function<void()> onChange) {
    auto t = timer_.lock();
    // With no timer there is nothing to watch: the token is null and `onChange` never runs.
    if (!t) return nullptr;
    // The timer is also the context object, so the connection ends with the timer or with the
    // token, whichever goes first. The token does not keep the timer alive.
    return holdConnection(QObject::connect(t.get(), &CountdownTimerManager::presetMinutesChanged, t.get(),
                                    [onChange](const PresetMinutesList&) { onChange(); }));
}

RemoteSubscription RemoteCountdownTimerAdapter::observeIsRunning(std::function<void()> onChange) {
    auto t = timer_.lock();
    if (!t) return nullptr;
    return holdConnection(QObject::connect(t.get(), &CountdownTimerManager::isRunningChanged, t.get(),
                                    [onChange](bool) { onChange(); }));
}

} // namespace kalmo
