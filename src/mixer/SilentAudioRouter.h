#pragma once

#include "mixer/AudioRouter.h"

#include <QUuid>
#include <set>

namespace kalmo {

// Stands in for the Program audio router where none is wired (start-up until the audio
// router joins, fuzzing, benchmarks): the system default output device, and gain nodes
// that are only remembered. Main thread.
class SilentAudioRouter final : public AudioRouter {
public:
    std::optional<AudioDeviceInfo> selectedOutputDevice() const override { return std::nullopt; }
    std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver) override;
    void ensureGainNode(const QUuid& inputID) override { gainNodes_.insert(inputID); }
    void removeGainNode(const QUuid& inputID) override { gainNodes_.erase(inputID); }
    void fadeOut(const QUuid&, double) override {}
    void setMuted(bool, const QUuid&) override {}

private:
    std::set<QUuid> gainNodes_;
};

} // namespace kalmo
