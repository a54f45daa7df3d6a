/*
 * Keeps the latest level and emits it only when it changes.
 */
#include "audiorouting/ProgramAudioLevelMeter.h"

#include "core/ConnectionToken.h"

namespace kalmo {

void ProgramAudioLevelMeter::setLevel(float level) {
    if (level == level_) return;
    level_ = level;
    emit levelChanged(level_);
}

std::shared_ptr<void> ProgramAudioLevelMeter::observeLevel(std::function<void(float)> observer) {
    // Connecting does not deliver the current level; the observer first hears the next change.
    return holdConnection(connect(this, &ProgramAudioLevelMeter::levelChanged, this, std::move(observer)));
}

} // namespace kalmo
