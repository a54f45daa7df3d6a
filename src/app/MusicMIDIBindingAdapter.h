#pragma once

#include "ui/audio/MusicMIDIBinding.h"

#include <QPointer>

namespace kalmo {

class MIDIReceiver;

// The music window's learn button on the MIDI receiver: the music Start action's learn
// target and binding. Holds the receiver weakly; once it is gone nothing is learning or
// bound and the calls do nothing. Main thread.
class MusicMIDIBindingAdapter final : public MusicMIDIBinding {
public:
    explicit MusicMIDIBindingAdapter(MIDIReceiver& receiver);

    bool isLearningStartMusic() const override;
    bool hasStartMusicBinding() const override;
    void learnStartMusic() override;
    void cancelLearning() override;
    void clearStartMusicBinding() override;
    std::shared_ptr<void> observeChanges(ChangeObserver observer) override;

private:
    QPointer<MIDIReceiver> receiver_;
};

} // namespace kalmo
