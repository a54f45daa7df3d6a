#pragma once

// A show on virtual time whose Program is a media file (the flash-and-beep clip) played
// by the real FFmpeg player, and a clock that ticks only when told, after the player
// has caught up with the time: what a recording, the stream or the network outputs make
// of Program can then be measured exactly, however loaded the machine is.

#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerFakes.h"
#include "mixer/MixerState.h"
#include "model/FrameRate.h"
#include "record/RecordingTicker.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/MediaFileInput.h"

#include <functional>
#include <memory>

namespace kalmo::test {

// Ticks when the show says so (the first tick at once, as the real clock's).
class StepTicker : public RecordingTicker {
public:
    explicit StepTicker(Scheduler& scheduler) : scheduler_(scheduler) {}
    void start(double period, std::function<void()> tick) override {
        this->period = period;
        tick_ = std::move(tick);
        scheduler_.post(tick_);
    }
    void stop() override { tick_ = nullptr; }
    void fire() {
        if (tick_) tick_();
    }
    double period = 0;

private:
    Scheduler& scheduler_;
    std::function<void()> tick_;
};

class FlashBeepShow {
public:
    FlashBeepShow(const QString& clipPath, FrameRate rate) {
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        mixer->setFrameRate(rate);
        // The player's clock must not read zero when it starts: a zero timestamp means
        // "unknown" to the sound's consumers.
        scheduler.advance(1.0);
        clip = MediaFileInput::open(clipPath, scheduler);
        mixer->addInput(std::make_shared<AnyInputSource>(clip));
        mixer->setProgramInputID(clip->id());
        player().settle();
        for (int i = 0; i < 200 && player().status() == MediaItemStatus::loading; ++i) player().settle();
        scheduler.runPending();
    }
    ~FlashBeepShow() { clip.reset(); }

    FfmpegMediaPlayer& player() { return static_cast<FfmpegMediaPlayer&>(clip->player()); }
    bool ready() { return player().status() == MediaItemStatus::ready; }

    // Moves the show on by `seconds`: the player catches up with the clock, then each of
    // the `tickers` ticks once.
    void step(double seconds, std::initializer_list<StepTicker*> tickers) {
        scheduler.advance(seconds);
        player().settle();
        scheduler.runPending();
        for (StepTicker* t : tickers) t->fire();
        scheduler.runPending();
    }

    ManualScheduler scheduler;
    MemorySettings settings;
    std::unique_ptr<MixerState> mixer;
    std::shared_ptr<MediaFileInput> clip;
};

} // namespace kalmo::test
