#include "record/RecordingClock.h"

#include "core/Scheduler.h"
#include "render/OutputClock.h"

namespace kalmo {

RecordingClock::RecordingClock(Scheduler& scheduler) : scheduler_(scheduler) {}

RecordingClock::~RecordingClock() { stop(); }

void RecordingClock::start(double period, std::function<void()> tick) {
    stop();
    // A new life per run: ticks of an earlier run that still wait do nothing.
    life_ = std::make_shared<Life>();
    life_->tick = std::move(tick);
    life_->running = true;
    std::weak_ptr<Life> weak = life_;
    Scheduler* scheduler = &scheduler_;
    clock_ = std::make_unique<OutputClock>(
        [weak, scheduler] {
            auto life = weak.lock();
            if (!life || life->pending.exchange(true)) return;
            scheduler->post([weak] {
                auto l = weak.lock();
                if (!l) return;
                l->pending = false;
                if (l->running && l->tick) l->tick();
            });
        },
        "com.mervaloft.kalmo.recording.clock");
    clock_->start(period);
}

void RecordingClock::stop() {
    if (clock_) clock_->stop();
    clock_.reset();
    if (life_) life_->running = false;
    life_.reset();
}

} // namespace kalmo
