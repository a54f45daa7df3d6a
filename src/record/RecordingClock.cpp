/*
 * Runs a frame clock on its own thread and carries its beats to the scheduler, where the tick
 * runs. Clock thread and posted calls share one Life object per run, held weakly, so that stopping
 * cuts off whatever still waits. Apart from that, a time can be moved to the nearest beat of the
 * clock's grid.
 */
#include "record/RecordingClock.h"

#include "core/Scheduler.h"
#include "render/OutputClock.h"

#include <chrono>

namespace kalmo {

RecordingClock::RecordingClock(Scheduler& scheduler, std::string threadName)
    : scheduler_(scheduler), threadName_(std::move(threadName)) {}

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
            // Exchange tests and sets in one step: while a posted tick waits, further beats are
            // dropped.
            if (!life || life->pending.exchange(true)) return;
            scheduler->post([weak] {
                auto l = weak.lock();
                if (!l) return;
                // Cleared before the tick runs, so a beat that falls into a long tick can queue
                // the next one.
                l->pending = false;
                if (l->running && l->tick) l->tick();
            });
        },
        threadName_);
    clock_->start(period);
}

double RecordingClock::beatNearest(double now, double period) const { return beatNearest(scheduler_, now, period); }

double RecordingClock::beatNearest(const Scheduler& scheduler, double now, double period) {
    // The scheduler counts from a moment of its own: read both clocks together.
    return beatNearest(now, period, scheduler.now(), OutputClock::Clock::now());
}

double RecordingClock::beatNearest(double now, double period, double schedulerNow,
                                   OutputClock::Clock::time_point steadyNow) {
    using Clock = OutputClock::Clock;
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
    // A period that is zero, negative or too short for the clock's resolution has no grid, so the
    // time is returned unchanged.
    if (step <= Clock::duration::zero()) return now;
    const Clock::time_point at =
        steadyNow + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(now - schedulerNow));
    // Going back half a step makes "at or after" mean nearest. With beats every 40 ms, 50 looks
    // from 30 and finds 40, while 70 looks from 50 and finds 80.
    const Clock::time_point beat = OutputClock::beatAtOrAfter(at - step / 2, step);
    return now + std::chrono::duration<double>(beat - at).count();
}

void RecordingClock::stop() {
    if (clock_) clock_->stop();
    clock_.reset();
    // A tick that calls stop itself keeps its Life locked until it returns, so the flag is cleared
    // as well as the pointer.
    if (life_) life_->running = false;
    life_.reset();
}

} // namespace kalmo
