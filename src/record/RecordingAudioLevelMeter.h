#pragma once

#include "audio/AudioLevelMeter.h"
#include "audiorouting/FreshAudioBuffers.h"
#include "core/AudioBuffer.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kalmo {

class MixerState;

// The level of the sound a recording of Program would capture, live whether or not a
// recording runs: ten times a second, the newest buffer of every source that makes up
// Program audio moves it by the Program meter rule. A source whose newest buffer is
// older than its own length plus one period has stopped (a clip at its end, music
// stopped, a show closed) and counts as silent. Nothing is drained, so the meter takes
// no sound from the recording or the network outputs. Main thread.
class RecordingAudioLevelMeter : public AudioLevelMeter {
public:
    using Contributor = std::pair<QUuid, AudioBufferPtr>;
    static constexpr double period = 0.1;

    float level() const override { return level_; }
    std::shared_ptr<void> observeLevel(std::function<void(float)> observer) override;

    // One reading at `now` (seconds on the scheduler's clock): the member inputs' newest
    // buffers that are still current, then the standalone contributors'; without a mixer
    // the level drops to 0 at once.
    void update(const MixerState* mixer, double now);
    // The sources of Program audio that have a newest buffer, inputs first.
    static std::vector<Contributor> programAudioContributors(const MixerState& mixer);

private:
    void publish(float level);

    float level_ = 0;
    FreshAudioBuffers fresh_{period, FreshAudioBuffers::Age::pastItsLength};
    std::vector<std::weak_ptr<std::function<void(float)>>> observers_;
};

} // namespace kalmo
